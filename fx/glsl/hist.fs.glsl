#version 410 core
// Motion history for the motion reveal: raw motion where most of a 3 x 3
// neighbourhood changed (isolated pixels are noise), and a trail that
// spreads a little and fades by "decay" a frame. Each texel's change is
// worked out once, before this pass. Both textures are read at texel
// centres through a nearest, clamped sampler: neighbours past the edge are
// the edge's, and the software rasterisers read that way in less time than
// by texelFetch.

out vec4 fragColor;

uniform sampler2D changeTex;
uniform sampler2D histTex;
uniform vec2 texel;     // 1 / the history's size
uniform float decay;
uniform float warm;

// The trail's reads go through a function: its terms are then summed in the
// order the compiler gives such a sum (pairwise, with Mesa), which decides
// the stored trail's last bit; reads written inline are summed otherwise.
float trail( vec2 at ) { return texture( histTex, at ).r; }

void main()
{
	vec2 uv = gl_FragCoord.xy * texel;
	float n = 0.0;
	for( int j = -1; j <= 1; ++j )
		for( int i = -1; i <= 1; ++i )
			n += texture( changeTex, uv + vec2( i, j ) * texel ).r;
	float raw = smoothstep( 2.5, 5.0, n ) * warm;

	float hb = 0.5 * trail( uv )
	         + 0.125 * ( trail( uv + vec2( 2.0, 0.0 ) * texel ) + trail( uv - vec2( 2.0, 0.0 ) * texel )
	                   + trail( uv + vec2( 0.0, 2.0 ) * texel ) + trail( uv - vec2( 0.0, 2.0 ) * texel ) );
	float h = max( raw, hb * decay );
	fragColor = vec4( h, raw, 0.0, 1.0 );
}
