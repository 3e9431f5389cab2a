#version 410 core
// Motion field: raw luma change against the previous frame's field luma (b),
// and a trail that diffuses to its four neighbours and fades by "decay".

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

// The input at field position p; padding beyond the picture in the host's
// texture is never read (samples stop at the outermost picture texels).
vec4 inputAt( vec2 p )
{
	vec2 halfTexel = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	return texture( inputTexture, clamp( clamp( p, 0.0, 1.0 ) * maxUV, halfTexel, max( maxUV - halfTexel, halfTexel ) ) );
}

void main()
{
	vec2 o = fieldTexel * 0.25;
	float Lc = 0.25 * ( luma( inputAt( uv + vec2( -o.x, -o.y ) ).rgb ) + luma( inputAt( uv + vec2( o.x, -o.y ) ).rgb )
	                  + luma( inputAt( uv + vec2( -o.x, o.y ) ).rgb ) + luma( inputAt( uv + vec2( o.x, o.y ) ).rgb ) );
	vec4 p = texture( prevTex, uv );

	// Clamped so the smoothstep edges stay apart whatever the host sends.
	float thr = mix( 0.14, 0.012, clamp( sens, 0.0, 1.0 ) );
	float raw = smoothstep( thr, thr * 2.5 + 0.02, abs( Lc - p.b ) ) * warm;

	float nb = 0.25 * ( texture( prevTex, uv + vec2( fieldTexel.x, 0.0 ) ).r
	                  + texture( prevTex, uv - vec2( fieldTexel.x, 0.0 ) ).r
	                  + texture( prevTex, uv + vec2( 0.0, fieldTexel.y ) ).r
	                  + texture( prevTex, uv - vec2( 0.0, fieldTexel.y ) ).r );
	float hist = max( raw, mix( p.r, nb, 0.5 ) * decay );
	fragColor = vec4( hist, raw, Lc, 1.0 );
}
