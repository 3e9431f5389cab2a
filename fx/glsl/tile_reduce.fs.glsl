#version 410 core
// One texel per block of `block` field texels (across, up), 1 in a channel where
// a texel of the block asks for the dearer kind of tile (TileReduction.h):
// r moving, g not flat, b not at or under the rim's band, a not at or over it;
// and in `shade`, r not at or under the finish shadow's foot, g not at or over
// its top.

uniform sampler2D bodyField;  // ba: the spring displacement; or rg, low-passed (lowPassed 1)
uniform sampler2D maskField;  // r coverage, g soft, b wide blur, a luma
uniform vec2 block;
uniform int bodyOn;
uniform int lowPassed;
uniform int maskOn;
uniform float rest;   // the length below which the wrapper moves nothing
uniform vec2 band;    // the rim's band: where the wide blur is at or under x, or at or over y, no rim shows
uniform int volumeOn;
uniform vec2 shadeBand;  // where the wide blur is at or under x, or at or over y, the shadow is one value

layout( location = 0 ) out vec4 flags;
layout( location = 1 ) out vec4 shade;

void main()
{
	ivec2 n = ivec2( block );
	ivec2 o = ivec2( gl_FragCoord.xy ) * n;
	ivec2 last = textureSize( maskField, 0 ) - 1;
	bool moving = false;
	if( bodyOn != 0 )
		for( int y = 0; y < n.y; ++y )
			for( int x = 0; x < n.x; ++x )
			{
				vec4 d = texelFetch( bodyField, min( o + ivec2( x, y ), last ), 0 );
				moving = moving || !( length( lowPassed != 0 ? d.rg : d.ba ) < rest );
			}
	bool uneven = false, over = false, under = false, shadeOver = false, shadeUnder = false;
	if( maskOn != 0 )
	{
		// Not a number is never equal, and never off the band.
		vec4 v = texelFetch( maskField, min( o, last ), 0 );
		for( int y = 0; y <= n.y; ++y )
			for( int x = 0; x <= n.x; ++x )
			{
				ivec2 p = min( o + ivec2( x, y ), last );
				vec4 f = texelFetch( maskField, p, 0 );
				uneven = uneven || !all( equal( f, v ) );
				if( x == n.x || y == n.y ) continue;
				bool keeps = volumeOn == 0 || f.b > 0.99 || f.r + 0.5 * f.g < 0.01;
				uneven = uneven || !keeps;
				over = over || !( f.b <= band.x );
				under = under || !( f.b >= band.y );
				shadeOver = shadeOver || !( f.b <= shadeBand.x );
				shadeUnder = shadeUnder || !( f.b >= shadeBand.y );
			}
	}
	flags = vec4( moving ? 1.0 : 0.0, uneven ? 1.0 : 0.0, over ? 1.0 : 0.0, under ? 1.0 : 0.0 );
	shade = vec4( shadeOver ? 1.0 : 0.0, shadeUnder ? 1.0 : 0.0, 0.0, 0.0 );
}
