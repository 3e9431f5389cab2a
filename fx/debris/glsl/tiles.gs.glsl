#version 410 core
// Covers the bins that hold at least one slot with as few boxes as it can:
// one per run of such bins along a row, over the rows of rowRange. Each of
// the 64 invocations (the quad's two triangles times 32) takes a band of
// those rows. An invocation that runs out of boxes covers the rest of its
// band whole, which costs time but never a pixel. Only positions go out:
// 64 boxes of them fill the 1024 output components every GL 4.1 driver
// offers; the fragment stage works out its texture coordinate itself.
layout( triangles, invocations = 32 ) in;
layout( triangle_strip, max_vertices = 256 ) out;

uniform sampler2D binTex;
uniform vec2 binCount;  // bins across and up
uniform vec2 binFrac;   // output size over bins times bin size: <= 1
uniform vec2 rowRange;  // the rows of bins drawn: first, and one past the last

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

void main()
{
	int across = int( binCount.x );
	int first = int( rowRange.x );
	int up = int( rowRange.y );
	int rows = ( up - first + kBands - 1 ) / kBands;
	int y0 = first + ( gl_PrimitiveIDIn * 32 + gl_InvocationID ) * rows;
	int y1 = min( y0 + rows, up );
	int left = kBoxes;
	for( int y = y0; y < y1; ++y )
	{
		int start = -1;
		for( int x = 0; x < across; ++x )
		{
			bool used = any( notEqual( texelFetch( binTex, ivec2( x, y ), 0 ), vec4( 0.0 ) ) );
			if( used && start < 0 )
				start = x;
			if( !used && start >= 0 )
			{
				box( start, x, y, y + 1 );
				start = -1;
				if( --left == 2 )
				{
					// Two boxes left: the rest of this row, and the rows below.
					box( x, across, y, y + 1 );
					if( y + 1 < y1 )
						box( 0, across, y + 1, y1 );
					return;
				}
			}
		}
		if( start >= 0 )
		{
			box( start, across, y, y + 1 );
			if( --left == 2 && y + 1 < y1 )
			{
				box( 0, across, y + 1, y1 );
				return;
			}
		}
	}
}
