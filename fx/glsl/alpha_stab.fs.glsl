#version 410 core
// Input stabiliser: steadies the key edge's alpha over time. Colour comes
// from this frame, except where it is nearly transparent: there the previous
// colour keeps a fading edge from turning black.
// Drawn in place where the driver lets a pass read the texel it writes, else
// a strip of rows at a time into a scratch strip that then replaces those
// rows; either way the previous frame is read texel for texel. In place with
// the motion history, the second output notes where the picture changed:
// from this texel as it will be stored (8 bits) and as it was.

layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 changed;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;     // the host's picture in its texture
uniform vec2 texel;     // 1 / the stabilised size
uniform int row0;       // the strip's first row in the picture
uniform float resample; // 1: the stabilised size is below the picture's
uniform float amin;
uniform float warm;
uniform float thr;      // the motion history's change threshold

float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

void main()
{
	ivec2 px = ivec2( gl_FragCoord.xy ) + ivec2( 0, row0 );
	vec4 c = resample > 0.5 ? texture( inputTexture, ( vec2( px ) + 0.5 ) * texel * maxUV )
	                        : texelFetch( inputTexture, px, 0 );
	vec4 p = texelFetch( prevTex, px, 0 );
	float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
	float sa = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;
	vec3 s = c.a > 0.02 ? c.rgb / c.a : ( p.a > 0.001 ? p.rgb / p.a : vec3( 0.0 ) );
	// A host colour above its alpha must not leave rgb above the new alpha.
	s = clamp( s, 0.0, 1.0 );
	fragColor = vec4( s * sa, sa );

	vec4 q = roundEven( clamp( fragColor, 0.0, 1.0 ) * 255.0 ) / 255.0;
	float change = max( abs( luma( q.rgb ) - luma( p.rgb ) ), abs( q.a - p.a ) * 0.8 );
	changed = vec4( change >= thr ? 1.0 : 0.0 );
}
