#version 410 core
// Bins the live pieces: for each slot, boxes over the bins (binSize x
// binSize output pixels) where it can show: where its coverage can pass the
// 0.001 below which a slot leaves a pixel alone, within its reach circle,
// and, near the floor, its contact shadow. The fragment stage tests each bin
// closer and adds the slot's bit, so each bin ends up with the set of slots
// its pixels visit.
//
// The quad's two triangles times 16 invocations times 3 slots cover the
// slots; the boxes of a slot never overlap, so no bit is added twice.
#if 2 * 16 * 3 != DEBRIS_SLOTS
#error "the invocations do not cover the slots"
#endif
layout( triangles, invocations = 16 ) in;
layout( triangle_strip, max_vertices = 96 ) out;

uniform samplerBuffer slotTex;  // slots.fs.glsl's table, row by row
uniform float aspect;
uniform vec2 outSize;   // output pixels
uniform vec2 binCount;  // bins across and up
uniform float binSize;  // output pixels per bin side

flat out vec4 slotBit;
flat out int slot;

// The shadow of one slot is cut where it is below 0.5 * exp(-12).
const float kShadowCut = 12.0;
// Bands of rows per slot: 3 slots of 8 boxes of 4 vertices.
const int kBands = 8;

// Where the parallelogram c +- a +- b crosses the rows yLo..yHi: the
// lowest and highest x of its edges there (empty: low above high).
vec2 slabSpan( vec2 c, vec2 a, vec2 b, float yLo, float yHi )
{
	vec2 v[4] = vec2[4]( c - a - b, c + a - b, c + a + b, c - a + b );
	vec2 span = vec2( 1e9, -1e9 );
	for( int k = 0; k < 4; ++k )
	{
		vec2 p = v[k];
		vec2 q = v[( k + 1 ) % 4];
		float t0 = 0.0;
		float t1 = 1.0;
		if( q.y != p.y )
		{
			float ta = ( yLo - p.y ) / ( q.y - p.y );
			float tb = ( yHi - p.y ) / ( q.y - p.y );
			t0 = max( t0, min( ta, tb ) );
			t1 = min( t1, max( ta, tb ) );
		}
		else if( p.y < yLo || p.y > yHi )
			continue;
		if( t0 <= t1 )
		{
			float xa = mix( p.x, q.x, t0 );
			float xb = mix( p.x, q.x, t1 );
			span = vec2( min( span.x, min( xa, xb ) ), max( span.y, max( xa, xb ) ) );
		}
	}
	return span;
}

void binSlot( int i )
{
	vec4 T0 = texelFetch( slotTex, 0 * DEBRIS_SLOTS + i );
	vec4 T4 = texelFetch( slotTex, 4 * DEBRIS_SLOTS + i );
	vec4 T7 = texelFetch( slotTex, 7 * DEBRIS_SLOTS + i );
	vec4 T8 = texelFetch( slotTex, 8 * DEBRIS_SLOTS + i );
	vec4 T9 = texelFetch( slotTex, 9 * DEBRIS_SLOTS + i );
	vec4 T10 = texelFetch( slotTex, 10 * DEBRIS_SLOTS + i );
	vec4 T11 = texelFetch( slotTex, 11 * DEBRIS_SLOTS + i );
	vec4 T12 = texelFetch( slotTex, 12 * DEBRIS_SLOTS + i );
	vec4 T13 = texelFetch( slotTex, 13 * DEBRIS_SLOTS + i );
	vec3 discs[4] = vec3[4]( vec3( T11.xy, T13.x ), vec3( T11.zw, T13.y ), vec3( T12.xy, T13.z ), vec3( T12.zw, T13.w ) );
	vec2 cp = T0.xy;
	float ext = T7.z;

	// In P units (x times aspect): the reach circle's box cut down to the
	// piece's own.
	vec2 lo = max( cp - vec2( ext ), T8.xy );
	vec2 hi = min( cp + vec2( ext ), T8.zw );
	if( !( T0.z >= 0.0 && all( lessThan( lo, hi ) ) ) )
	{
		lo = vec2( 1e9 );
		hi = vec2( -1e9 );
	}
	if( T4.x > 0.0 )
	{
		float reach = sqrt( T4.y * kShadowCut );
		lo = min( lo, vec2( cp.x - reach, 0.03 - reach / 5.0 ) );
		hi = max( hi, vec2( cp.x + reach, min( 0.03 + reach / 5.0, 0.08 ) ) );
	}

	// Pixel k's centre is at uv (k + 0.5) / size; one pixel of margin
	// against rounding.
	vec2 pLo = lo / vec2( aspect, 1.0 ) * outSize - 1.5;
	vec2 pHi = hi / vec2( aspect, 1.0 ) * outSize + 0.5;
	vec2 bLo = max( floor( pLo / binSize ), vec2( 0.0 ) );
	vec2 bHi = min( floor( pHi / binSize ) + 1.0, binCount );
	if( !all( lessThan( bLo, bHi ) ) )
		return;

	vec4 bit = vec4( 0.0 );
	bit[i / 24] = exp2( float( i % 24 ) );

	// Without a shadow the piece shows only inside its reach circle, and
	// inside its parallelogram or its discs where it has them: the box goes
	// out as bands of rows, each only as wide as those are there. The bands
	// share no bin.
	int bands = T4.x > 0.0 ? 1 : int( min( bHi.y - bLo.y, float( kBands ) ) );
	for( int k = 0; k < bands; ++k )
	{
		float y0 = bLo.y + floor( ( bHi.y - bLo.y ) * float( k ) / float( bands ) );
		float y1 = k == bands - 1 ? bHi.y : bLo.y + floor( ( bHi.y - bLo.y ) * float( k + 1 ) / float( bands ) );
		float x0 = bLo.x;
		float x1 = bHi.x;
		if( bands > 1 )
		{
			// The band's pixel centres, with a pixel of margin, in P units.
			float yLo = ( y0 * binSize - 1.0 ) / outSize.y;
			float yHi = ( y1 * binSize + 1.0 ) / outSize.y;
			float dy = clamp( cp.y, yLo, yHi ) - cp.y;
			float w2 = ext * ext - dy * dy;
			if( w2 < 0.0 )
				continue;
			float hw = sqrt( w2 );
			vec2 span = vec2( cp.x - hw, cp.x + hw );
			if( T10.z > 0.0 )
			{
				vec2 p = slabSpan( T9.xy, T9.zw, T10.xy, yLo, yHi );
				span = vec2( max( span.x, p.x ), min( span.y, p.y ) );
			}
			if( any( greaterThan( T13, vec4( 0.0 ) ) ) )
			{
				// From the first disc crossing these rows to the last.
				vec2 d = vec2( 1e9, -1e9 );
				for( int k = 0; k < 4; ++k )
				{
					float ry = clamp( discs[k].y, yLo, yHi ) - discs[k].y;
					float h2 = discs[k].z * discs[k].z - ry * ry;
					if( discs[k].z > 0.0 && h2 >= 0.0 )
						d = vec2( min( d.x, discs[k].x - sqrt( h2 ) ), max( d.y, discs[k].x + sqrt( h2 ) ) );
				}
				span = vec2( max( span.x, d.x ), min( span.y, d.y ) );
			}
			if( !( span.x <= span.y ) )
				continue;
			x0 = max( x0, floor( ( span.x / aspect * outSize.x - 1.5 ) / binSize ) );
			x1 = min( x1, floor( ( span.y / aspect * outSize.x + 0.5 ) / binSize ) + 1.0 );
			if( !( x0 < x1 && y0 < y1 ) )
				continue;
		}
		vec2 a = vec2( x0, y0 ) / binCount * 2.0 - 1.0;
		vec2 b = vec2( x1, y1 ) / binCount * 2.0 - 1.0;
		slotBit = bit;
		slot = i;
		gl_Position = vec4( a.x, a.y, 0.0, 1.0 );
		EmitVertex();
		slotBit = bit;
		slot = i;
		gl_Position = vec4( b.x, a.y, 0.0, 1.0 );
		EmitVertex();
		slotBit = bit;
		slot = i;
		gl_Position = vec4( a.x, b.y, 0.0, 1.0 );
		EmitVertex();
		slotBit = bit;
		slot = i;
		gl_Position = vec4( b.x, b.y, 0.0, 1.0 );
		EmitVertex();
		EndPrimitive();
	}
}

void main()
{
	int first = ( gl_PrimitiveIDIn * 16 + gl_InvocationID ) * 3;
	for( int k = 0; k < 3; ++k )
		binSlot( first + k );
}
