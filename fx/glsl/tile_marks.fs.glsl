#version 410 core
// One texel per tile of the main pass. r: 1 where the wrapper's displacement
// can be one it does not fade to nothing. g: 1 where the finish's rim can
// show: its wide blur comes near the rim's band. b: 1 where the finish needs
// the field's slopes: the mask field is not one value over every texel the
// slopes can read (or, with the volume look, that value is neither filled
// nor empty, where the look would not give back its input). A tile reads
// every texel the bilinear footprints of its taps can touch, with one texel
// to spare for the filter's rounding.

uniform sampler2D physField;  // ba: the spring displacement, at field size
uniform sampler2D maskField;  // r coverage, g soft, b wide blur, a luma
uniform vec2 tileStep;        // a tile's size in picture units (0..1)
uniform vec2 reach;           // the taps' reach from a pixel, in picture units
uniform float rest;           // the length below which the wrapper moves nothing
uniform float inertiaOn;      // 1: the wrapper displaces by the nine taps
uniform float splitMoving;    // 1: r tells the moving tiles, else r is 0
uniform float splitFinish;    // 1: g and b tell the finish's tiles, else both are 1
uniform float shift;          // the longest displacement, in picture units
uniform vec2 rimBand;         // the rim's band: centre, and the reach of its widest (0: no rim)
uniform float volumeOn;       // 1: the volume look is drawn
uniform sampler2D revealBlocks;  // the motion history's largest trail per block (RevealTiles)
uniform vec2 revealSize;         // the history's size in texels; 0: no reveal test
uniform float revealBlock;       // history texels a side of a block

out vec4 fragColor;

// The texels whose bilinear footprints cover [lo, hi], a spare on each side.
void footprint( vec2 lo, vec2 hi, ivec2 size, out ivec2 a, out ivec2 b )
{
	lo = clamp( lo, 0.0, 1.0 );
	hi = clamp( hi, 0.0, 1.0 );
	a = clamp( ivec2( floor( lo * vec2( size ) - 0.5 ) ) - 1, ivec2( 0 ), size - 1 );
	b = clamp( ivec2( floor( hi * vec2( size ) - 0.5 ) ) + 2, ivec2( 0 ), size - 1 );
}

void main()
{
	vec2 t = floor( gl_FragCoord.xy );
	vec2 lo = t * tileStep, hi = ( t + 1.0 ) * tileStep;
	ivec2 a, b;
	// A length that is not a number never counts as at rest.
	bool still = true;
	if( inertiaOn > 0.5 )
	{
		ivec2 size = textureSize( physField, 0 );
		footprint( lo - reach, hi + reach, size, a, b );
		for( int y = a.y; y <= b.y; ++y )
			for( int x = a.x; x <= b.x; ++x )
				still = still && length( texelFetch( physField, ivec2( x, y ), 0 ).ba ) < rest;
	}
	bool rim = true, slopes = true;
	if( splitFinish > 0.5 )
	{
		// The slopes read two texels either side, and the effect's own
		// coordinate moves by up to `shift` where the tile is not still; the
		// rim reads the wide blur at the pixel itself, within that.
		ivec2 size = textureSize( maskField, 0 );
		vec2 e = 2.0 / vec2( size ) + ( still ? 0.0 : shift );
		footprint( lo - e, hi + e, size, a, b );
		vec4 v = texelFetch( maskField, a, 0 );
		// Not a number is never equal, and never off the band.
		bool same = true, number = true;
		float bmin = v.b, bmax = v.b;
		for( int y = a.y; y <= b.y; ++y )
			for( int x = a.x; x <= b.x; ++x )
			{
				vec4 f = texelFetch( maskField, ivec2( x, y ), 0 );
				same = same && all( equal( f, v ) );
				number = number && !isnan( f.b );
				bmin = min( bmin, f.b );
				bmax = max( bmax, f.b );
			}
		rim = rimBand.y > 0.0 && !( number && ( bmax <= rimBand.x - rimBand.y || bmin >= rimBand.x + rimBand.y ) );
		bool keeps = volumeOn < 0.5 || v.b > 0.99 || v.r + 0.5 * v.g < 0.01;
		slopes = !( same && keeps );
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
}
