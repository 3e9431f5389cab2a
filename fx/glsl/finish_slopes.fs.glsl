#version 410 core
// The differences the finish's and the volume look's slopes take two field
// texels either side, one texel per field texel and `pad` more past each edge.
// A filtered read of differences is the difference of the filtered reads,
// so a pixel reads its slopes here once where it read the field four times;
// past the edges the texels repeat the clamped reads the field gave.

uniform sampler2D maskField;  // r coverage, g soft, b wide blur, a luma
uniform int pad;

layout( location = 0 ) out vec4 slopes;  // rg the inflated height's (gB), ba the luma's (gL before its mask test)
layout( location = 1 ) out vec4 more;    // rg the mask's (gM), b coverage + soft / 2 (the volume look's weight)

vec4 T( ivec2 p )
{
	return texelFetch( maskField, clamp( p, ivec2( 0 ), textureSize( maskField, 0 ) - 1 ), 0 );
}

void main()
{
	ivec2 p = ivec2( gl_FragCoord.xy ) - pad;
	vec4 x1 = T( p + ivec2( 2, 0 ) ), x0 = T( p - ivec2( 2, 0 ) );
	vec4 y1 = T( p + ivec2( 0, 2 ) ), y0 = T( p - ivec2( 0, 2 ) );
	vec4 f = T( p );
	slopes = vec4( 0.65 * ( x1.b - x0.b ) + 0.35 * ( x1.g - x0.g ), 0.65 * ( y1.b - y0.b ) + 0.35 * ( y1.g - y0.g ),
	               x1.a - x0.a, y1.a - y0.a );
	more = vec4( x1.r - x0.r, y1.r - y0.r, f.r + 0.5 * f.g, 0.0 );
}
