#version 410 core
// Input stabiliser: steadies the key edge's alpha over time. Colour comes
// from this frame, except where it is nearly transparent: there the previous
// colour keeps a fading edge from turning black.
// Drawn in place where the driver lets a pass read the texel it writes, else
// a strip of rows at a time into a scratch strip that then replaces those
// rows; either way the previous frame is read texel for texel. In place with
// the motion history, the second output notes where the picture changed:
// from this texel as it will be stored (8 bits) and as it was.
// Both textures are read at texel centres through a nearest sampler (the
// input through the host's own filter where the stage resamples it), which
// the software rasterisers do in less time than texelFetch.

layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 changed;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;     // the host's picture in its texture
uniform vec2 texel;     // 1 / the stabilised size
uniform int row0;       // the strip's first row in the picture
uniform float amin;
uniform float warm;
uniform float thr;      // the motion history's change threshold

float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

void main()
{
	vec2 at = ( gl_FragCoord.xy + vec2( 0.0, float( row0 ) ) ) * texel;
	vec4 c = texture( inputTexture, at * maxUV );
	vec4 p = texture( prevTex, at );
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
