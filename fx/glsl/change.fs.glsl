#version 410 core
// Where the stabilised picture changed since the previous frame: 1 where the
// luma or the alpha moved by "thr" or more. Read from the strip just
// stabilised and the picture it is about to replace, both as stored.

out vec4 fragColor;

uniform sampler2D curTex;   // the strip, this frame
uniform sampler2D prevTex;  // the picture, the previous frame
uniform int row0;
uniform float thr;

float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

void main()
{
	ivec2 px = ivec2( gl_FragCoord.xy );
	vec4 c = texelFetch( curTex, px - ivec2( 0, row0 ), 0 );
	vec4 p = texelFetch( prevTex, px, 0 );
	float change = max( abs( luma( c.rgb ) - luma( p.rgb ) ), abs( c.a - p.a ) * 0.8 );
	fragColor = vec4( change >= thr ? 1.0 : 0.0 );
}
