#version 410 core
// The flow solve's terms at each field texel: the signal's gradient by
// central differences (per uv) and its change since the last frame (per
// second). All three are linear in the signal, so one bilinear fetch of them
// between texels gives what differences of bilinear samples of the signal
// would; past the outermost texels the physics fades the slope across the
// border, as the edge clamp does to those differences.

out vec4 fragColor;

uniform sampler2D fieldTex;     // current mask field
uniform sampler2D physVTex;     // current spring field: the last frame's signal
uniform vec2 fieldTexel;
uniform float dt;

// The tracked signal: a keyed silhouette by its outline, inside by its
// brightness structure.
float sig( ivec2 t )
{
	vec4 f = texelFetch( fieldTex, clamp( t, ivec2( 0 ), textureSize( fieldTex, 0 ) - 1 ), 0 );
	return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
	ivec2 t = ivec2( gl_FragCoord.xy );
	vec2 e = fieldTexel;
	// The step is at least 1/240 s; the floor only keeps a stray 0 finite.
	float h = max( dt, 1e-4 );
	vec2 g = vec2( ( sig( t + ivec2( 1, 0 ) ) - sig( t - ivec2( 1, 0 ) ) ) / ( 2.0 * e.x ),
	               ( sig( t + ivec2( 0, 1 ) ) - sig( t - ivec2( 0, 1 ) ) ) / ( 2.0 * e.y ) );
	vec4 v = texelFetch( physVTex, t, 0 );
	float dsig = sig( t ) - ( 0.75 * v.b + 0.25 * v.a );
	fragColor = vec4( g, dsig / h, 0.0 );
}
