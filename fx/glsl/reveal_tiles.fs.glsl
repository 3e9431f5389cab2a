#version 410 core
// One texel per tile of the main pass: r is 1 where the motion reveal may
// keep some of the effect, that is where a bilinear read of the history by
// one of the tile's pixels can exceed 0.02 (the reveal's smoothstep starts
// there). A tile reads every block holding a texel of those reads'
// footprints, with a texel to spare on each side for the filter's rounding.

uniform sampler2D blocks;   // the largest trail of each block
uniform int block;          // history texels a side of a block
uniform vec2 tileStep;      // a tile's size in picture units (0..1)
uniform vec2 revealSize;    // the history's size, in texels

out vec4 fragColor;

void main()
{
	ivec2 size = ivec2( revealSize );
	vec2 t = floor( gl_FragCoord.xy );
	vec2 lo = clamp( t * tileStep, 0.0, 1.0 ), hi = clamp( ( t + 1.0 ) * tileStep, 0.0, 1.0 );
	ivec2 a = clamp( ivec2( floor( lo * revealSize - 0.5 ) ) - 1, ivec2( 0 ), size - 1 ) / block;
	ivec2 b = clamp( ivec2( floor( hi * revealSize - 0.5 ) ) + 2, ivec2( 0 ), size - 1 ) / block;
	float m = 0.0;
	for( int y = a.y; y <= b.y; ++y )
		for( int x = a.x; x <= b.x; ++x )
			m = max( m, texelFetch( blocks, ivec2( x, y ), 0 ).r );
	// A little below 0.02: a filtered read of values at most m may round up.
	fragColor = vec4( m >= 0.0199 ? 1.0 : 0.0, 0.0, 0.0, 1.0 );
}
