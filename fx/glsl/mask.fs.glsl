#version 410 core
// Mask field: subject coverage (r) and coverage-weighted luma (a) of a 2 x 2
// supersample of the input per field texel. The mode rules match maskAt() in
// the common library, so field and full-resolution masks agree.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;     // 0 alpha, 1 luma key, 2 full frame
uniform float lumaKey;

void main()
{
	vec2 o = fieldTexel * 0.25;
	int mode = int( floor( maskMode + 0.5 ) );
	vec2 taps[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
	// A host may pad its texture beyond the picture. Padding is no picture:
	// samples stop at the centres of the outermost picture texels, which is
	// plain edge clamping when there is no padding.
	vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	vec2 hi = max( maxUV - halfTexel, halfTexel );
	float m = 0.0;
	float l = 0.0;
	for( int k = 0; k < 4; ++k )
	{
		vec4 c = texture( inputTexture, clamp( clamp( uv + taps[k], 0.0, 1.0 ) * maxUV, halfTexel, hi ) );
		vec3 s = c.a > 0.0001 ? c.rgb / c.a : vec3( 0.0 );
		float y = dot( s, vec3( 0.299, 0.587, 0.114 ) );
		float mm = c.a;
		if( mode == 2 )
			mm = 1.0;
		else if( mode == 1 )
			// A transparent pixel is never keyed in, however bright its colour.
			mm = smoothstep( lumaKey - 0.04, lumaKey + 0.04, y ) * ( c.a >= 0.0001 ? 1.0 : 0.0 );
		m += mm;
		l += y * c.a;
	}
	fragColor = vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
}
