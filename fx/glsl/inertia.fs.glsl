#version 410 core
// Inertia low-pass: the spring displacement averaged over a golden-angle disc
// of nine taps (centre counted twice), 0.04 picture heights across on
// screen. Same taps as the main wrapper's per-pixel path.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;
uniform float aspYX;        // viewport height / width

void main()
{
	vec2 s = 2.0 * texture( physTex, clamp( uv, 0.0, 1.0 ) ).ba;
	for( int k = 1; k < 9; ++k )
	{
		float a = 2.39996 * float( k );
		float r = 0.04 * sqrt( float( k ) / 8.0 );
		vec2 o = vec2( cos( a ) * r * aspYX, sin( a ) * r );
		s += texture( physTex, clamp( uv + o, 0.0, 1.0 ) ).ba;
	}
	fragColor = vec4( s / 10.0, 0.0, 1.0 );
}
