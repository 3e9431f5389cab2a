#version 410 core
// Motion history for the motion reveal: raw motion where most of a 3 x 3
// neighbourhood changed (isolated pixels are noise), and a trail that
// spreads a little and fades by "decay" a frame. Each texel's change is
// worked out once, before this pass; neighbours past the edge are the edge's,
// as the targets clamp.

out vec4 fragColor;

uniform sampler2D changeTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float decay;
uniform float warm;

float trail( ivec2 p, ivec2 last ) { return texelFetch( histTex, clamp( p, ivec2( 0 ), last ), 0 ).r; }

void main()
{
	ivec2 px = ivec2( gl_FragCoord.xy );
	ivec2 last = textureSize( histTex, 0 ) - 1;
	// Four 2 x 2 gathers at texel corners cover the 3 x 3: x and y of a
	// gather are its upper row, z and w its lower, w and x its left column.
	vec2 o = vec2( px ) * texel;
	vec4 a = textureGather( changeTex, o );                                 // columns -1, 0; rows -1, 0
	vec4 b = textureGather( changeTex, o + vec2( 2.0, 0.0 ) * texel );      // columns 1, 2; rows -1, 0
	vec4 c = textureGather( changeTex, o + vec2( 0.0, 2.0 ) * texel );      // columns -1, 0; rows 1, 2
	vec4 d = textureGather( changeTex, o + vec2( 2.0, 2.0 ) * texel );      // columns 1, 2; rows 1, 2
	float n = ( a.x + a.y + a.z + a.w ) + ( b.w + b.x ) + ( c.w + c.z ) + d.w;
	float raw = smoothstep( 2.5, 5.0, n ) * warm;

	float hb = 0.5 * trail( px, last )
	         + 0.125 * ( trail( px + ivec2( 2, 0 ), last ) + trail( px - ivec2( 2, 0 ), last )
	                   + trail( px + ivec2( 0, 2 ), last ) + trail( px - ivec2( 0, 2 ), last ) );
	float h = max( raw, hb * decay );
	fragColor = vec4( h, raw, 0.0, 1.0 );
}
