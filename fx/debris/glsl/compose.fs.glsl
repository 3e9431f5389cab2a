#version 410 core
// The debris frame's output where pieces are: the effect's picture with
// every piece that reaches the pixel in front of it or behind it, lit,
// blurred and in depth, with glow and the floor contact shadow.
//
// Drawn only over the bins that hold slots (tiles.gs.glsl); a pixel visits
// only the slots set in its bin, in slot order, and for each does exactly
// what a walk over all 96 slots would do; the slots it skips leave it alone.
// What is the same at every pixel of a slot comes from slots.fs.glsl.
//
// The program is built once per shape: SHAPE (a SHAPE_ number of
// shapes.txt) and LIT (the shape is lit; for the gas puff, when its glowing
// share is below one half) are defined in front of this text, and SHADOW, 0
// for the rows of bins above the floor's contact shadow (uv.y >= 0.08 at
// every pixel). A software rasteriser runs every line of a shader whatever
// the branches say, so each program carries only its own code.
uniform sampler2D fxTex;
uniform sampler2D atlasTex;  // 12 x 8 tiles, filtered (linear, edges clamped)
uniform samplerBuffer slotTex;  // slots.fs.glsl's table, row by row
uniform samplerBuffer binTable;  // the bins, row by row
uniform vec2 binCount;     // bins across and up
uniform float binSize;     // output pixels per bin side
uniform vec2 viewOrigin;   // the host viewport's corner, in window pixels
uniform vec2 viewSize;     // and its size
uniform float aspect;
uniform float mAdditive;

out vec4 fragColor;

vec2 uv;

// KEY, unpm() and satan() come from prelude.glsl, joined in front.

// What the slots leave, premultiplied.
vec4 front;
vec4 back;
vec3 glowF;
vec3 glowB;
float floorShadow;

// The light around the pixel and from the floor below it, the same for
// every slot.
vec3 env;
vec3 floorLight;

vec4 tileSample( vec2 tile, vec2 q )
{
	return texture( atlasTex, ( tile + q ) / vec2( ATLAS_COLUMNS, ATLAS_ROWS ) );
}

vec4 slotData( int i, int k )
{
	return texelFetch( slotTex, k * DEBRIS_SLOTS + i );
}

#if SHAPE == SHAPE_PUFF && !LIT
// The glowing gas puff from its packed rows (slots.fs.glsl): the same
// maths in five texel reads instead of eight.
void addSlot( int i, vec2 P )
{
	vec4 T0 = slotData( i, 0 );
	vec4 T2 = slotData( i, 2 );
	vec4 T3 = slotData( i, 3 );
	vec2 cp = T0.xy;
#if SHADOW
	if( uv.y < 0.08 )
	{
		vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
		floorShadow = max( floorShadow, exp( -dot( sp, sp ) / T2.w ) * T3.w );
	}
#endif
	vec2 dp0 = P - cp;
	if( dot( dp0, dp0 ) > T0.z )
		return;

	vec4 T1 = slotData( i, 1 );
	vec4 A = slotData( i, 6 );
	vec2 d = P - T2.xy;
	vec2 l = vec2( dot( T1.xy, d ), dot( T1.zw, d ) );
	vec2 lf = vec2( l.x * T2.z, l.y );
	float endB = T0.w;

	vec2 d1 = l - A.xy;
	vec2 d2 = l - A.zw;
	float m = ( exp( -dot( l, l ) * 2.2 ) + 0.7 * exp( -dot( d1, d1 ) * 3.0 ) + 0.6 * exp( -dot( d2, d2 ) * 3.5 ) ) * T3.y;
	vec2 tile = vec2( float( i % ATLAS_COLUMNS ), float( i / ATLAS_COLUMNS ) );
	vec3 c = unpm( tileSample( tile, clamp( l * 0.15 + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ) * abs( T3.z );

	float blob = exp( -dot( lf, lf ) * 1.6 ) * 0.85;
	m = mix( m, min( m, blob ) + blob * 0.35, endB ) * T3.x;
	if( m <= 0.001 )
		return;

	// Glowing share to the glow, the rest over what is there.
	vec4 g = vec4( c * ( 1.0 - mAdditive ), 1.0 - mAdditive ) * m;
	if( T3.z < 0.0 )
	{
		glowF += c * m * mAdditive;
		front = g + front * ( 1.0 - g.a );
	}
	else
	{
		glowB += c * m * mAdditive;
		back = g + back * ( 1.0 - g.a );
	}
}
#else
void addSlot( int i, vec2 P )
{
	vec4 T0 = slotData( i, 0 );
	vec2 cp = T0.xy;

	// The contact shadow comes before any culling.
#if SHADOW
	if( uv.y < 0.08 )
	{
		vec4 T4 = slotData( i, 4 );
		vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
		floorShadow = max( floorShadow, exp( -dot( sp, sp ) / T4.y ) * T4.x );
	}
#endif

	// Beyond its reach, free or blinked out.
	vec2 dp0 = P - cp;
	if( dot( dp0, dp0 ) > T0.z )
		return;

	vec4 T1 = slotData( i, 1 );
	vec4 T2 = slotData( i, 2 );
	vec4 T3 = slotData( i, 3 );
	vec4 T5 = slotData( i, 5 );
	vec4 A = slotData( i, 6 );
	vec4 B = slotData( i, 7 );
	float sz = T0.w;
	float endB = T2.w;
	float ph = T5.w;

	// Where this pixel lies on the piece: flutter, then the motion blur's
	// squeeze along the travel (none for drops and sparks); or from the
	// snapped centre, unsqueezed.
	vec2 dp = dp0 - vec2( T1.x, T3.w );
#if SHAPE != SHAPE_DROP && SHAPE != SHAPE_SPARK
	dp = dp - T1.yz * dot( dp, T1.yz ) * T1.w;
#endif
	float ca = T2.x;
	float sa = T2.y;
	float fore = T2.z;
	vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;
	vec2 lf = vec2( l.x / fore, l.y );

	float m = 0.0;
	float thick = 0.0;
	float emissive = 0.0;
	vec2 tile = vec2( float( i % ATLAS_COLUMNS ), float( i / ATLAS_COLUMNS ) );
	vec4 c;
#if SHAPE == SHAPE_FRAGMENT
	// Irregular fragment.
	float th = satan( lf.y, lf.x );
	float rr = 0.72 + 0.14 * sin( th * 3.0 + ph ) + 0.08 * sin( th * 5.0 + ph * 1.7 );
	float r = length( lf );
	m = 1.0 - smoothstep( rr - 0.06, rr, r );
	thick = smoothstep( rr - 0.12 - ( 1.0 - fore ) * 0.25, rr - 0.04, r ) * 0.35;
	c = tileSample( tile, clamp( lf * 0.5 + 0.5, 0.02, 0.98 ) );
#elif SHAPE == SHAPE_POLYGON
	// Cut polygon of 3, 4 or 5 sides; the polished cut edge catches light.
	float nn = A.x;
	float th = satan( lf.y, lf.x ) + ph;
	float rp = cos( 3.14159 / nn ) / cos( mod( th, 6.28318 / nn ) - 3.14159 / nn );
	float r = length( lf );
	m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
	thick = smoothstep( 0.82 * rp - 0.1 - ( 1.0 - fore ) * 0.35, 0.82 * rp - 0.02, r );
	c = tileSample( tile, clamp( lf * 0.5 + 0.5, 0.02, 0.98 ) );
	c.rgb += 0.3 * thick * c.a;
#elif SHAPE == SHAPE_LEAF
	// Leaf with a midrib.
	float w = 0.42 * pow( max( 1.0 - lf.y * lf.y, 0.0 ), 0.7 );
	m = ( 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) ) * ( abs( lf.y ) <= 1.0 ? 1.0 : 0.0 );
	thick = smoothstep( w - 0.1, w - 0.02, abs( lf.x ) ) * 0.25;
	c = tileSample( tile, clamp( lf * 0.5 + 0.5, 0.02, 0.98 ) );
	c.rgb *= 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x );
	c.rgb += vec3( 0.12, 0.14, 0.05 ) * exp( -lf.x * lf.x * 90.0 ) * c.a;
#elif SHAPE == SHAPE_DROP
	// Drop: a clear body with a bright rim where it reflects the room.
	vec2 e = T1.yz;
	vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
	q.x /= A.w;
	m = 1.0 - smoothstep( 0.85, 1.0, length( q ) );
	vec3 body = A.rgb;
	vec3 nd = vec3( q * 0.9, sqrt( max( 1.0 - dot( q, q ) * 0.81, 0.0 ) ) );
	float fr = pow( 1.0 - nd.z, 3.0 );
	vec3 col = mix( body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr );
	col += vec3( 1.0 ) * pow( max( dot( reflect( -KEY, nd ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 50.0 ) * 1.6;
	c = vec4( col, 0.85 + 0.15 * fr );
#elif SHAPE == SHAPE_PUFF
	// Gas puff: three soft lobes rolling around each other.
	float r = length( l );
	vec2 d1 = l - A.xy;
	vec2 d2 = l - A.zw;
	m = ( exp( -r * r * 2.2 ) + 0.7 * exp( -dot( d1, d1 ) * 3.0 ) + 0.6 * exp( -dot( d2, d2 ) * 3.5 ) ) * 0.32;
	c = vec4( unpm( tileSample( tile, clamp( l * 0.15 + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
	emissive = mAdditive;
#elif SHAPE == SHAPE_GLINT
	// Glint: a core with a four-pointed star.
	float r = length( l );
	m = ( exp( -r * r * 14.0 ) + ( exp( -abs( l.x ) * 22.0 ) * exp( -l.y * l.y * 1.5 ) +
	                              exp( -abs( l.y ) * 22.0 ) * exp( -l.x * l.x * 1.5 ) ) * 0.5 ) *
	    A.w;
	c = vec4( A.rgb, 1.0 );
	emissive = 1.0;
#elif SHAPE == SHAPE_SPARK
	// Spark streak.
	vec2 e = T1.yz;
	vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
	float len = B.x;
	float along = clamp( q.x / len, -1.0, 0.3 );
	m = exp( -q.y * q.y * 6.0 ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) );
	m *= A.w;
	c = vec4( A.rgb, 1.0 );
	emissive = 1.0;
#elif SHAPE == SHAPE_GRAIN
	// Grain.
	m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
	c = vec4( A.rgb, 1.0 );
#else
	// Square pixel (the blinking is decided per slot).
	vec2 lq = dp / sz;
	float mx = max( abs( lq.x ), abs( lq.y ) );
	m = mx <= 0.7 ? 1.0 : 0.0;
	thick = mx >= 0.55 ? 0.4 : 0.0;
	c = tileSample( tile, clamp( lq * 0.5 + 0.5, 0.02, 0.98 ) );
#endif

#if LIT
	if( emissive < 0.5 )
	{
		vec3 alb = unpm( c, vec3( 0.5 ) );
		vec3 floorBounce = floorLight * T5.z;  // light bounced up from the floor
		vec3 col = alb * T5.x + env * alb * 0.45 + floorBounce * alb;
		col = mix( col, col * 0.55, thick );  // the side is in shade
#if SHAPE == SHAPE_POLYGON || SHAPE >= SHAPE_PIXEL
		col += vec3( 1.0 ) * T5.y;
#endif
		c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
	}
#endif

	c.rgb *= abs( T3.z );  // natural variety, and haze when far

#if SHAPE == SHAPE_PUFF
	m = m / B.x;  // the same mass over a bigger area
#elif SHAPE == SHAPE_GLINT
	m += 0.18 / ( 1.0 + dot( l, l ) * 10.0 );  // an inverse-square halo
#endif

	// The end of its life melts the piece into a soft blob.
	float rb = length( lf );
	float blob = exp( -rb * rb * 1.6 ) * 0.85;
	m = mix( m, min( m, blob ) + blob * 0.35, endB ) * ( 1.0 - 0.85 * endB );

	m *= T3.x;  // far pieces are hazier
	m *= T3.y;  // fade
	if( m <= 0.001 )
		return;

	bool inFront = T3.z < 0.0;
	if( emissive > 0.0 )
	{
		if( inFront )
			glowF += c.rgb * m * emissive;
		else
			glowB += c.rgb * m * emissive;
		c *= 1.0 - emissive;
	}
	c *= m;
	if( inFront )
		front = c + front * ( 1.0 - c.a );
	else
		back = c + back * ( 1.0 - c.a );
}
#endif

void main()
{
	uv = ( gl_FragCoord.xy - viewOrigin ) / viewSize;
	front = vec4( 0.0 );
	back = vec4( 0.0 );
	glowF = vec3( 0.0 );
	glowB = vec3( 0.0 );
	floorShadow = 0.0;
	env = vec3( 0.0 );
	floorLight = vec3( 0.0 );

	vec4 f = texture( fxTex, uv );
#if LIT || SHAPE == SHAPE_DROP
	vec4 envS = texture( fxTex, uv + vec2( 0.05 / aspect, 0.0 ) ) + texture( fxTex, uv - vec2( 0.05 / aspect, 0.0 ) ) +
	            texture( fxTex, uv + vec2( 0.0, 0.05 ) ) + texture( fxTex, uv - vec2( 0.0, 0.05 ) );
	env = unpm( envS * 0.25, vec3( 0.0 ) ) * min( envS.a * 0.25 + 0.15, 1.0 );
	floorLight = unpm( texture( fxTex, vec2( uv.x, 0.04 ) ), env ) * 0.25;
#endif

	// The slots of this pixel's bin, lowest first. Only bins with slots are
	// drawn, so the body runs once per slot and never idle.
	ivec2 bin = ivec2( ( gl_FragCoord.xy - viewOrigin ) / binSize );
	uvec4 todo = uvec4( texelFetch( binTable, bin.y * int( binCount.x ) + bin.x ) );
	vec2 P = vec2( uv.x * aspect, uv.y );
	do
	{
		int i = -1;
		if( todo.x != 0u )
		{
			i = findLSB( todo.x );
			todo.x &= todo.x - 1u;
		}
		else if( todo.y != 0u )
		{
			i = 24 + findLSB( todo.y );
			todo.y &= todo.y - 1u;
		}
		else if( todo.z != 0u )
		{
			i = 48 + findLSB( todo.z );
			todo.z &= todo.z - 1u;
		}
		else if( todo.w != 0u )
		{
			i = 72 + findLSB( todo.w );
			todo.w &= todo.w - 1u;
		}
		if( i >= 0 )
			addSlot( i, P );
	} while( any( notEqual( todo, uvec4( 0u ) ) ) );

	vec4 gB = vec4( glowB, clamp( max( glowB.r, max( glowB.g, glowB.b ) ), 0.0, 1.0 ) );
	vec4 gF = vec4( glowF, clamp( max( glowF.r, max( glowF.g, glowF.b ) ), 0.0, 1.0 ) );
	vec4 behind = back + gB * ( 1.0 - back.a );
	behind = behind + vec4( 0.0, 0.0, 0.0, floorShadow ) * ( 1.0 - behind.a );
	vec4 res = f + behind * ( 1.0 - f.a );  // the effect covers what is behind it
	vec4 infront = front + gF * ( 1.0 - front.a );
	vec4 o = infront + res * ( 1.0 - infront.a );
	// A piece whose state makes no sense leaves the effect's own pixel.
	if( any( isnan( o ) ) || any( isinf( o ) ) )
		o = f;
	o.a = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( o.a ) ), o.a );
}
