#version 410 core
// Which bins the effect covers whole: 1 where every pixel of the bin reads
// an alpha of exactly 1, else 0. There the effect hides whatever lies behind
// it (a piece behind the body, and the floor's contact shadow) to the last
// bit, and the binning leaves those slots out. Drawn one texel per bin, for
// an effect of the output's size only, whose texels are the output's pixels.
uniform sampler2D fxTex;
uniform vec2 viewSize;  // output pixels, the effect's size

out vec4 fragColor;

void main()
{
	// BIN_SIZE x BIN_SIZE pixels a bin, four at a gather.
	vec2 corner = floor( gl_FragCoord.xy ) * float( BIN_SIZE );
	float lowest = 1.0;
	for( int y = 0; y < BIN_SIZE; y += 2 )
		for( int x = 0; x < BIN_SIZE; x += 2 )
		{
			// The point between four texels gathers those four.
			vec4 a = textureGather( fxTex, ( corner + vec2( x, y ) + 1.0 ) / viewSize, 3 );
			lowest = min( lowest, min( min( a.x, a.y ), min( a.z, a.w ) ) );
		}
	// A bin the output's edge cuts is never whole.
	bool inside = all( lessThanEqual( corner + float( BIN_SIZE ), viewSize ) );
	fragColor = vec4( inside && lowest >= 1.0 ? 1.0 : 0.0 );
}
