#version 410 core
// One slot's bit, added into its bins: 24 slots per channel as distinct
// powers of two, which a 32-bit float sums exactly.
//
// The boxes are cut by bands of rows; here the bin itself is tested against
// the reach circle, the parallelogram of the shapes that have one, and for a
// gas puff against its coverage: where that stays
// at or below the 0.001 under which the output pass leaves a pixel alone at
// every pixel of the bin, the bin goes without the slot.
flat in vec4 slotBit;
flat in int slot;

uniform samplerBuffer slotTex;  // slots.fs.glsl's table, row by row
uniform sampler2D opaqueTex;  // 1 where the effect covers the bin whole (opaque.fs.glsl)
uniform bool hideBehind;      // opaqueTex is this frame's
uniform float aspect;
uniform vec2 outSize;   // output pixels
uniform float binSize;  // output pixels per bin side

out vec4 fragColor;

// As in pieces.gs.glsl.
const float kShadowCut = 12.0;

vec4 slotData( int k )
{
	return texelFetch( slotTex, k * DEBRIS_SLOTS + slot );
}

void main()
{
	// The bin's pixel centres with a pixel of margin, in P units.
	vec2 bin = floor( gl_FragCoord.xy );
	vec2 lo = ( bin * binSize - 0.5 ) / outSize * vec2( aspect, 1.0 );
	vec2 hi = ( ( bin + 1.0 ) * binSize + 0.5 ) / outSize * vec2( aspect, 1.0 );
	// The floor's contact shadow is drawn before any culling, here cut as
	// the geometry stage cuts it.
	vec4 T0 = slotData( 0 );
	vec4 T4 = slotData( 4 );
	vec2 sp = vec2( clamp( T0.x, lo.x, hi.x ) - T0.x, ( clamp( 0.03, lo.y, hi.y ) - 0.03 ) * 5.0 );
	bool shadow = T4.x > 0.0 && lo.y < 0.08 && dot( sp, sp ) < T4.y * kShadowCut;
	// Where the effect covers the bin whole, what lies behind it adds exactly
	// nothing: the pieces behind and every shadow. Row 3's third value is
	// negative for a piece in front.
	if( hideBehind && texelFetch( opaqueTex, ivec2( gl_FragCoord.xy ), 0 ).r > 0.5 )
	{
		if( !( slotData( 3 ).z < 0.0 ) )
			discard;
		shadow = false;
	}
	// Outside the reach circle.
	vec2 gap = clamp( T0.xy, lo, hi ) - T0.xy;
	if( !shadow && dot( gap, gap ) > T0.z )
		discard;
	// Outside the parallelogram of a fragment, cut polygon or leaf: no
	// axis of the bin's square or of the parallelogram separates the two.
	vec4 T10 = slotData( 10 );
	if( T10.z > 0.0 )
	{
		vec4 T9 = slotData( 9 );
		vec2 c = T9.xy;
		vec2 a = T9.zw;
		vec2 b = T10.xy;
		vec2 mid = ( lo + hi ) * 0.5;
		vec2 radius = ( hi - lo ) * 0.5;
		vec2 na = vec2( -a.y, a.x );
		vec2 nb = vec2( -b.y, b.x );
		bool apart = any( greaterThan( abs( c - mid ), abs( a ) + abs( b ) + radius ) ) ||
		             abs( dot( c - mid, na ) ) > abs( dot( b, na ) ) + dot( radius, abs( na ) ) ||
		             abs( dot( c - mid, nb ) ) > abs( dot( a, nb ) ) + dot( radius, abs( nb ) );
		if( !shadow && apart )
			discard;
	}
	vec4 G = slotData( 14 );
	if( G.w > 0.0 )
	{
		// The bin's nearest pixel to each lobe, in the piece's units, is
		// no nearer than from its centre less its half diagonal there.
		vec4 toPiece = slotData( 15 );
		vec4 T16 = slotData( 16 );
		vec2 d = ( lo + hi ) * 0.5 - T16.xy;
		vec2 l = vec2( dot( toPiece.xy, d ), dot( toPiece.zw, d ) );
		float reach = length( hi - lo ) * 0.5 * G.w * 1.01;
		vec4 A = slotData( 6 );
		// The blob lies on the foreshortened units: l.x / fore.
		vec4 away = max( vec4( length( l ), length( l - A.xy ), length( l - A.zw ), length( vec2( l.x * T16.z, l.y ) ) ) -
		                vec4( reach, reach, reach, reach * T16.z ), 0.0 );
		away *= away;
		// The lobes, the end-of-life blob, and their blend as the output
		// pass makes it.
		float lobes = ( exp( -away.x * 2.2 ) + 0.7 * exp( -away.y * 3.0 ) + 0.6 * exp( -away.z * 3.5 ) ) * G.y;
		float blob = exp( -away.w * 1.6 ) * 0.85;
		float bound = ( lobes * ( 1.0 - G.z ) + ( min( lobes, blob ) + blob * 0.35 ) * G.z ) * G.x;
		if( !shadow && bound <= 0.001 )
			discard;
	}
	fragColor = slotBit;
}
