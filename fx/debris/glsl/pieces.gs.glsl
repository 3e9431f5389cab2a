#version 410 core
// Bins the live pieces: for each slot, one box over the bins (binSize x
// binSize output pixels) where it can show: where its coverage can pass the
// 0.001 below which a slot leaves a pixel alone, within its reach circle,
// and, near the floor, its contact shadow. The fragment stage adds the
// slot's bit, so each bin ends up with the set of slots its pixels visit.
//
// The quad's two triangles times 16 invocations times 3 slots cover the 96
// slots; every slot emits at most one box, so no bit is added twice.
layout( triangles, invocations = 16 ) in;
layout( triangle_strip, max_vertices = 12 ) out;

uniform sampler2D slotTex;  // slots.fs.glsl
uniform float aspect;
uniform float mQuant;
uniform vec2 outSize;   // output pixels
uniform vec2 binCount;  // bins across and up
uniform float binSize;  // output pixels per bin side

flat out vec4 slotBit;

// The shadow of one slot is cut where it is below 0.5 * exp(-12).
const float kShadowCut = 12.0;

void binSlot( int i )
{
	vec4 T0 = texelFetch( slotTex, ivec2( i, 0 ), 0 );
	vec4 T1 = texelFetch( slotTex, ivec2( i, 1 ), 0 );
	vec4 T4 = texelFetch( slotTex, ivec2( i, 4 ), 0 );
	vec4 T7 = texelFetch( slotTex, ivec2( i, 7 ), 0 );
	vec2 cp = T0.xy;
	float ext = T7.z;
	float tight = T7.w;

	// In P units (x times aspect): the reach circle's box cut down to the
	// piece's own, around its flutter-shifted or snapped centre.
	vec2 centre = mQuant > 0.5 ? T4.zw : cp + vec2( T1.x, 0.0 );
	vec2 lo = max( cp - vec2( ext ), centre - vec2( tight ) );
	vec2 hi = min( cp + vec2( ext ), centre + vec2( tight ) );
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

	vec2 a = bLo / binCount * 2.0 - 1.0;
	vec2 b = bHi / binCount * 2.0 - 1.0;
	vec4 bit = vec4( 0.0 );
	bit[i / 24] = exp2( float( i % 24 ) );

	slotBit = bit;
	gl_Position = vec4( a.x, a.y, 0.0, 1.0 );
	EmitVertex();
	slotBit = bit;
	gl_Position = vec4( b.x, a.y, 0.0, 1.0 );
	EmitVertex();
	slotBit = bit;
	gl_Position = vec4( a.x, b.y, 0.0, 1.0 );
	EmitVertex();
	slotBit = bit;
	gl_Position = vec4( b.x, b.y, 0.0, 1.0 );
	EmitVertex();
	EndPrimitive();
}

void main()
{
	int first = ( gl_PrimitiveIDIn * 16 + gl_InvocationID ) * 3;
	for( int k = 0; k < 3; ++k )
		binSlot( first + k );
}
