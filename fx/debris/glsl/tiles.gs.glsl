#version 410 core
// Covers the bins that hold at least one slot (or, with emptyBins set, those
// that hold none) with as few boxes as it can: one per run of such bins
// along a row, and one for that run over the rows below that are alike.
// Each of the 64 invocations (the quad's two triangles times 32) takes a
// band of the rows of rowRange. An invocation that runs out of boxes covers
// the rest of its band whole, which costs time but never a pixel. Only
// positions go out: 64 boxes of them fill the 1024 output components every
// GL 4.1 driver offers; the fragment stage works out its position itself.
layout( triangles, invocations = 32 ) in;
layout( triangle_strip, max_vertices = 256 ) out;

uniform samplerBuffer binTable;  // the bins, row by row
uniform vec2 binCount;  // bins across and up
uniform vec2 binFrac;   // output size over bins times bin size: <= 1
uniform vec2 rowRange;  // the rows of bins drawn: first, and one past the last
uniform bool emptyBins;

const int kBands = 64;
const int kBoxes = 64;  // 256 vertices

void box( int x0, int x1, int y0, int y1 )
{
	vec2 a = min( vec2( x0, y0 ) / binCount / binFrac, vec2( 1.0 ) );
	vec2 b = min( vec2( x1, y1 ) / binCount / binFrac, vec2( 1.0 ) );
	gl_Position = vec4( vec2( a.x, a.y ) * 2.0 - 1.0, 0.0, 1.0 );
	EmitVertex();
	gl_Position = vec4( vec2( b.x, a.y ) * 2.0 - 1.0, 0.0, 1.0 );
	EmitVertex();
	gl_Position = vec4( vec2( a.x, b.y ) * 2.0 - 1.0, 0.0, 1.0 );
	EmitVertex();
	gl_Position = vec4( vec2( b.x, b.y ) * 2.0 - 1.0, 0.0, 1.0 );
	EmitVertex();
	EndPrimitive();
}

bool used( int x, int y, int across )
{
	return any( notEqual( texelFetch( binTable, y * across + x ), vec4( 0.0 ) ) ) != emptyBins;
}

bool sameRows( int y, int z, int across )
{
	for( int x = 0; x < across; ++x )
		if( used( x, y, across ) != used( x, z, across ) )
			return false;
	return true;
}

void main()
{
	int across = int( binCount.x );
	int first = int( rowRange.x );
	int up = int( rowRange.y );
	int rows = ( up - first + kBands - 1 ) / kBands;
	int y0 = first + ( gl_PrimitiveIDIn * 32 + gl_InvocationID ) * rows;
	int y1 = min( y0 + rows, up );
	int left = kBoxes;
	int y = y0;
	while( y < y1 )
	{
		// Rows alike go out as one box per run: fewer, taller boxes
		// rasterise faster.
		int yEnd = y + 1;
		while( yEnd < y1 && sameRows( y, yEnd, across ) )
			++yEnd;
		int start = -1;
		for( int x = 0; x < across; ++x )
		{
			bool on = used( x, y, across );
			if( on && start < 0 )
				start = x;
			if( !on && start >= 0 )
			{
				box( start, x, y, yEnd );
				start = -1;
				if( --left == 2 )
				{
					// Two boxes left: the rest of these rows, and the rows below.
					box( x, across, y, yEnd );
					if( yEnd < y1 )
						box( 0, across, yEnd, y1 );
					return;
				}
			}
		}
		if( start >= 0 )
		{
			box( start, across, y, yEnd );
			if( --left == 2 && yEnd < y1 )
			{
				box( 0, across, yEnd, y1 );
				return;
			}
		}
		y = yEnd;
	}
}
