#version 410 core
// One texel per tile of the main pass. r: 1 where the wrapper's displacement
// can be one it does not fade to nothing. g: 1 where the finish's rim can
// show: its wide blur comes near the rim's band. b: 1 where the finish needs
// the field's slopes: the mask field is not one value over every texel the
// slopes can read (or, with the volume look, that value is neither filled
// nor empty, where the look would not give back its input). A tile takes
// every texel the bilinear footprints of its taps can touch, with one texel
// to spare for the filter's rounding, from the blocks that hold them
// (tile_reduce.fs.glsl): a block reaching past the footprint can only make
// the tile dearer. In `shade`, r: 1 where the finish's drop or contact
// shadow may vary over the tile; g: 1 where, not varying, both are whole
// (the wide blur at or over their top wherever they read), else none.

uniform sampler2D blockFlags;  // per block: r moving, g not flat, b over the band's foot, a under its top
uniform vec2 fieldSize;        // in texels
uniform vec2 block;            // a block's size, in field texels
uniform vec2 tileStep;         // a tile's size in picture units (0..1)
uniform vec2 reach;            // the taps' reach from a pixel, in picture units
uniform float inertiaOn;       // 1: the wrapper displaces by the nine taps
uniform float splitMoving;     // 1: r tells the moving tiles, else r is 0
uniform float splitFinish;     // 1: g and b tell the finish's tiles, else both are 1
uniform float shift;           // the longest displacement, in picture units
uniform float rimOn;           // 0: the finish draws no rim
uniform sampler2D revealBlocks;  // the motion history's largest trail per block (RevealTiles)
uniform vec2 revealSize;         // the history's size in texels; 0: no reveal test
uniform float revealBlock;       // history texels a side of a block
uniform sampler2D shadeBlocks;   // per block: r over the shadow's foot, g under its top
uniform float shadeOn;           // 1: tell the tiles whose shadow is one value, else r is 1
uniform vec4 shadowReads;        // the two shadows' offsets from the pixel, in picture units
// Tile (x, y) of the grid is texel (x + stride x (y mod fold), y / fold): the
// rows side by side, so that the pass spans several of the rasteriser's bins.
uniform vec2 grid;  // tiles across and up
uniform int stride;
uniform int fold;

layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 shade;

// The blocks holding the texels whose bilinear footprints cover [lo, hi], a
// spare on each side.
void blocks( vec2 lo, vec2 hi, out ivec2 a, out ivec2 b )
{
	ivec2 size = ivec2( fieldSize );
	lo = clamp( lo, 0.0, 1.0 );
	hi = clamp( hi, 0.0, 1.0 );
	a = clamp( ivec2( floor( lo * fieldSize - 0.5 ) ) - 1, ivec2( 0 ), size - 1 ) / ivec2( block );
	b = clamp( ivec2( floor( hi * fieldSize - 0.5 ) ) + 2, ivec2( 0 ), size - 1 ) / ivec2( block );
}

// The flags of every block in [a, b], each read at the corner of two by two
// of them, where the filter weighs all four a quarter: a flag of one of them
// leaves the read above zero. Where a side is odd the last read shares a
// block with the one before it.
vec4 anyIn( sampler2D flags, ivec2 a, ivec2 b )
{
	vec2 size = vec2( textureSize( flags, 0 ) );
	vec4 m = vec4( 0.0 );
	for( int y = a.y; y <= b.y; y += 2 )
		for( int x = a.x; x <= b.x; x += 2 )
			m = max( m, texture( flags, vec2( min( x + 1, b.x ), min( y + 1, b.y ) ) / size ) );
	return m;
}

void main()
{
	ivec2 p = ivec2( gl_FragCoord.xy );
	ivec2 tile = ivec2( p.x % stride, p.y * fold + p.x / stride );
	if( tile.x >= int( grid.x ) || tile.y >= int( grid.y ) )
	{
		fragColor = vec4( 0.0 );
		shade = vec4( 0.0 );
		return;
	}
	vec2 t = vec2( tile );
	vec2 lo = t * tileStep, hi = ( t + 1.0 ) * tileStep;
	ivec2 a, b;
	bool still = true;
	if( inertiaOn > 0.5 )
	{
		blocks( lo - reach, hi + reach, a, b );
		still = anyIn( blockFlags, a, b ).r < 0.1;
	}
	bool rim = true, slopes = true;
	if( splitFinish > 0.5 )
	{
		// The slopes read two texels either side, and the effect's own
		// coordinate moves by up to `shift` where the tile is not still; the
		// rim reads the wide blur at the pixel itself, within that.
		vec2 e = 2.0 / fieldSize + ( still ? 0.0 : shift );
		blocks( lo - e, hi + e, a, b );
		vec4 m = anyIn( blockFlags, a, b );
		slopes = m.g > 0.1;
		rim = rimOn > 0.5 && m.b > 0.1 && m.a > 0.1;
	}
	// a: 0 where the motion reveal keeps none of the effect: no bilinear read
	// of the history by a pixel of the tile can exceed 0.02, where the
	// reveal's smoothstep starts (a little below, as a filtered read of values
	// at most m may round up).
	bool shown = true;
	if( revealSize.x > 0.0 )
	{
		ivec2 size = ivec2( revealSize );
		ivec2 ra = clamp( ivec2( floor( clamp( lo, 0.0, 1.0 ) * revealSize - 0.5 ) ) - 1, ivec2( 0 ), size - 1 ) / int( revealBlock );
		ivec2 rb = clamp( ivec2( floor( clamp( hi, 0.0, 1.0 ) * revealSize - 0.5 ) ) + 2, ivec2( 0 ), size - 1 ) / int( revealBlock );
		float m = 0.0;
		for( int y = ra.y; y <= rb.y; ++y )
			for( int x = ra.x; x <= rb.x; ++x )
				m = max( m, texelFetch( revealBlocks, ivec2( x, y ), 0 ).r );
		shown = m >= 0.0199;
	}
	fragColor = vec4( splitMoving > 0.5 && !still ? 1.0 : 0.0, rim ? 1.0 : 0.0, slopes ? 1.0 : 0.0, shown ? 1.0 : 0.0 );
	// The shadows read at the undisplaced pixel, each at its offset.
	bool varies = true, whole = false;
	if( shadeOn > 0.5 )
	{
		blocks( lo - shadowReads.xy, hi - shadowReads.xy, a, b );
		vec4 far = anyIn( shadeBlocks, a, b );
		blocks( lo - shadowReads.zw, hi - shadowReads.zw, a, b );
		vec4 near = anyIn( shadeBlocks, a, b );
		bool none = max( far.r, near.r ) < 0.1;
		whole = max( far.g, near.g ) < 0.1;
		varies = !none && !whole;
	}
	shade = vec4( varies ? 1.0 : 0.0, whole ? 1.0 : 0.0, 0.0, 0.0 );
}
