#version 410 core
// Input stabiliser: steadies the key edge's alpha over time. Colour comes
// from this frame, except where it is nearly transparent: there the previous
// colour keeps a fading edge from turning black.
// Drawn a strip of rows at a time into a scratch strip, which then replaces
// those rows of the picture: the picture's previous frame is read texel for
// texel, never while it is being written.

out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;     // the host's picture in its texture
uniform vec2 texel;     // 1 / the stabilised size
uniform int row0;       // the strip's first row in the picture
uniform float resample; // 1: the stabilised size is below the picture's
uniform float amin;
uniform float warm;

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
}
