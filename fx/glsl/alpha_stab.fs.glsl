#version 410 core
// Input stabiliser: steadies the key edge's alpha over time. Colour comes
// from this frame, except where it is nearly transparent: there the previous
// colour keeps a fading edge from turning black.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
	vec4 c = texture( inputTexture, uv );
	vec4 p = texture( prevTex, uv );
	float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
	float sa = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;
	vec3 s = c.a > 0.02 ? c.rgb / c.a : ( p.a > 0.001 ? p.rgb / p.a : vec3( 0.0 ) );
	// A host colour above its alpha must not leave rgb above the new alpha.
	s = clamp( s, 0.0, 1.0 );
	fragColor = vec4( s * sa, sa );
}
