#version 410 core
// Motion history for the motion reveal: raw motion where most of a 3 x 3
// neighbourhood changed (isolated pixels are noise), and a trail that
// spreads a little and fades by "decay" a frame. Each texel's change is
// worked out once, before this pass; neighbours past the edge are the edge's,
// as a clamped target samples them.

out vec4 fragColor;

uniform sampler2D changeTex;
uniform sampler2D histTex;
uniform float decay;
uniform float warm;

float trail( ivec2 p, ivec2 last ) { return texelFetch( histTex, clamp( p, ivec2( 0 ), last ), 0 ).r; }

void main()
{
	ivec2 px = ivec2( gl_FragCoord.xy );
	ivec2 last = textureSize( histTex, 0 ) - 1;
	float n = 0.0;
	for( int j = -1; j <= 1; ++j )
		for( int i = -1; i <= 1; ++i )
			n += texelFetch( changeTex, clamp( px + ivec2( i, j ), ivec2( 0 ), last ), 0 ).r;
	float raw = smoothstep( 2.5, 5.0, n ) * warm;

	float hb = 0.5 * trail( px, last )
	         + 0.125 * ( trail( px + ivec2( 2, 0 ), last ) + trail( px - ivec2( 2, 0 ), last )
	                   + trail( px + ivec2( 0, 2 ), last ) + trail( px - ivec2( 0, 2 ), last ) );
	float h = max( raw, hb * decay );
	fragColor = vec4( h, raw, 0.0, 1.0 );
}
