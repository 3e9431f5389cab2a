
// ============================================================================
// OruFX common: the shared vocabulary of every effect program. Colours are
// premultiplied unless a function says "straight"; uv is 0..1 over the picture
// (origin bottom left), P is aspect space (uv.x * aspect, uv.y). Field lookups
// clamp their coordinate to 0..1. Declared before this block: resolution,
// time, inputTexture and the parameters Scope, Mask_Source, Luma_Key, Inertia.
// ============================================================================

uniform vec2 maxUV;              // picture size over input texture size
uniform vec2 fxSourceUV;         // the picture's part of inputTexture: maxUV, or 1 for the stabilised copy
uniform sampler2D maskField;     // r mask, g soft blur, b wide blur, a luma
uniform vec2 fieldTexel;
uniform float beatClock;         // host bars elapsed, with the bar's fraction
uniform sampler2D motionField;   // r history, g raw motion, b luma
uniform sampler2D physField;     // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;      // past frames, newest first
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;
uniform int echoCount;
uniform sampler2D preTex;
uniform vec2 preTexel;

#define PI 3.14159265359
#define TAU 6.28318530718

// ---- coordinates -----------------------------------------------------------

// A zero-height target must not divide by zero.
float ASPECT() { return resolution.x / max( resolution.y, 1.0 ); }
float PX() { return 1.0 / max( resolution.y, 1.0 ); }
vec2 toP( vec2 uv ) { return vec2( uv.x * ASPECT(), uv.y ); }
vec2 toUV( vec2 P ) { return vec2( P.x / ASPECT(), P.y ); }
// Counter-clockwise rotation of a column vector.
mat2 rot2( float a )
{
	float c = cos( a ), s = sin( a );
	return mat2( c, s, -s, c );
}

// ---- colour ----------------------------------------------------------------

float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

vec3 grad4( float t, vec3 a, vec3 b, vec3 c, vec3 d )
{
	t = clamp( t, 0.0, 1.0 ) * 3.0;
	if( t < 1.0 )
		return mix( a, b, t );
	if( t < 2.0 )
		return mix( b, c, t - 1.0 );
	return mix( c, d, t - 2.0 );
}

vec3 hex( int h ) { return vec3( float( ( h >> 16 ) & 255 ), float( ( h >> 8 ) & 255 ), float( h & 255 ) ) / 255.0; }

// ---- field and texture access ----------------------------------------------

vec4 motionAt( vec2 p ) { return texture( motionField, clamp( p, 0.0, 1.0 ) ); }
vec2 bodyVel( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).rg; }
vec2 inertiaD( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).ba; }

// Any index past the newest three reads the oldest frame.
vec4 echoAt( int i, vec2 p )
{
	vec2 q = clamp( p, 0.0, 1.0 );
	if( i == 0 )
		return texture( echoTex0, q );
	if( i == 1 )
		return texture( echoTex1, q );
	if( i == 2 )
		return texture( echoTex2, q );
	return texture( echoTex3, q );
}

vec4 stateAt( vec2 p ) { return texture( stateTex, clamp( p, 0.0, 1.0 ) ); }
// The unfiltered texel under p; p = 1 must stay inside the texture.
vec4 stateCell( vec2 p )
{
	ivec2 size = textureSize( stateTex, 0 );
	ivec2 t = clamp( ivec2( p * vec2( size ) ), ivec2( 0 ), size - 1 );
	return texelFetch( stateTex, t, 0 );
}

vec4 preAt( vec2 p ) { return texture( preTex, clamp( p, 0.0, 1.0 ) ); }
// Per-cell pre-pass data must not be blended across cells.
vec4 preCell( vec2 p )
{
	ivec2 size = textureSize( preTex, 0 );
	ivec2 t = clamp( ivec2( p * vec2( size ) ), ivec2( 0 ), size - 1 );
	return texelFetch( preTex, t, 0 );
}

// Held half a texel inside the picture: a host's texture is usually larger
// than the picture, and filtering at the edge would blend in whatever lies
// beyond it.
vec4 srcPM( vec2 p )
{
	vec2 ht = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	return texture( inputTexture, clamp( p * fxSourceUV, ht, fxSourceUV - ht ) );
}
vec3 srcRGB( vec2 p )
{
	vec4 c = srcPM( p );
	return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

// The subject mask at full resolution, with the modes of the mask field.
float maskAt( vec2 p )
{
	vec4 c = srcPM( p );
	if( Scope < 0.5 )
		return 1.0;
	int m = int( Mask_Source + 0.5 );
	if( m == 1 )
	{
		vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
		// A transparent pixel is never keyed in, however bright.
		return smoothstep( Luma_Key - 0.04, Luma_Key + 0.04, luma( s ) ) * ( c.a >= 1e-4 ? 1.0 : 0.0 );
	}
	if( m == 2 )
		return 1.0;
	return c.a;
}

vec4 field( vec2 p ) { return texture( maskField, clamp( p, 0.0, 1.0 ) ); }

// Gradient of one field channel in uv units, pointing into the subject.
vec2 fieldGrad( vec2 p, int ch )
{
	vec2 e = fieldTexel * 1.5;
	vec4 a = field( p + vec2( e.x, 0.0 ) );
	vec4 b = field( p - vec2( e.x, 0.0 ) );
	vec4 c = field( p + vec2( 0.0, e.y ) );
	vec4 d = field( p - vec2( 0.0, e.y ) );
	return vec2( a[ch] - b[ch], c[ch] - d[ch] ) / ( 2.0 * e );
}

// ---- hashes (all in [0, 1)) ------------------------------------------------

float hash11( float p )
{
	p = fract( p * 0.1031 );
	p *= p + 33.33;
	p *= p + p;
	return fract( p );
}

float hash21( vec2 p )
{
	vec3 q = fract( vec3( p.xyx ) * 0.1031 );
	q += dot( q, q.yzx + 33.33 );
	return fract( ( q.x + q.y ) * q.z );
}

vec2 hash22( vec2 p )
{
	vec3 q = fract( vec3( p.xyx ) * vec3( 0.1031, 0.1030, 0.0973 ) );
	q += dot( q, q.yzx + 33.33 );
	return fract( ( q.xx + q.yz ) * q.zy );
}

vec3 hash32( vec2 p )
{
	vec3 q = fract( vec3( p.xyx ) * vec3( 0.1031, 0.1030, 0.0973 ) );
	q += dot( q, q.yxz + 33.33 );
	return fract( ( q.xxy + q.yzz ) * q.zyx );
}

// ---- noise -----------------------------------------------------------------

float vnoise( vec2 p )
{
	vec2 i = floor( p );
	vec2 f = fract( p );
	vec2 u = f * f * ( 3.0 - 2.0 * f );
	return mix( mix( hash21( i ), hash21( i + vec2( 1.0, 0.0 ) ), u.x ),
	            mix( hash21( i + vec2( 0.0, 1.0 ) ), hash21( i + vec2( 1.0, 1.0 ) ), u.x ), u.y );
}

// 3D simplex noise with a permutation polynomial modulo 289.
vec3 _m289( vec3 x ) { return x - floor( x / 289.0 ) * 289.0; }
vec4 _m289( vec4 x ) { return x - floor( x / 289.0 ) * 289.0; }
vec4 _perm( vec4 x ) { return _m289( ( x * 34.0 + 1.0 ) * x ); }
vec4 _tis( vec4 r ) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise( vec3 v )
{
	const vec2 C = vec2( 1.0 / 6.0, 1.0 / 3.0 );
	const vec4 D = vec4( 0.0, 0.5, 1.0, 2.0 );

	vec3 i = floor( v + dot( v, C.yyy ) );
	vec3 x0 = v - i + dot( i, C.xxx );

	vec3 g = step( x0.yzx, x0.xyz );
	vec3 l = 1.0 - g;
	vec3 i1 = min( g, l.zxy );
	vec3 i2 = max( g, l.zxy );

	vec3 x1 = x0 - i1 + C.xxx;
	vec3 x2 = x0 - i2 + C.yyy;
	vec3 x3 = x0 - D.yyy;

	i = _m289( i );
	vec4 p = _perm( _perm( _perm( i.z + vec4( 0.0, i1.z, i2.z, 1.0 ) ) + i.y + vec4( 0.0, i1.y, i2.y, 1.0 ) ) + i.x +
	                vec4( 0.0, i1.x, i2.x, 1.0 ) );

	float n_ = 0.142857142857;
	vec3 ns = vec3( 2.0 * n_, 0.5 * n_ - 1.0, n_ );

	vec4 j = p - 49.0 * floor( p * ns.z * ns.z );
	vec4 x_ = floor( j * ns.z );
	vec4 y_ = floor( j - 7.0 * x_ );
	vec4 x = x_ * ns.x + ns.yyyy;
	vec4 y = y_ * ns.x + ns.yyyy;
	vec4 h = 1.0 - abs( x ) - abs( y );

	vec4 b0 = vec4( x.xy, y.xy );
	vec4 b1 = vec4( x.zw, y.zw );
	vec4 s0 = floor( b0 ) * 2.0 + 1.0;
	vec4 s1 = floor( b1 ) * 2.0 + 1.0;
	vec4 sh = -step( h, vec4( 0.0 ) );

	vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
	vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;

	vec3 p0 = vec3( a0.xy, h.x );
	vec3 p1 = vec3( a0.zw, h.y );
	vec3 p2 = vec3( a1.xy, h.z );
	vec3 p3 = vec3( a1.zw, h.w );
	vec4 norm = _tis( vec4( dot( p0, p0 ), dot( p1, p1 ), dot( p2, p2 ), dot( p3, p3 ) ) );
	p0 *= norm.x;
	p1 *= norm.y;
	p2 *= norm.z;
	p3 *= norm.w;

	vec4 m = max( 0.6 - vec4( dot( x0, x0 ), dot( x1, x1 ), dot( x2, x2 ), dot( x3, x3 ) ), 0.0 );
	m = m * m;
	return 42.0 * dot( m * m, vec4( dot( p0, x0 ), dot( p1, x1 ), dot( p2, x2 ), dot( p3, x3 ) ) );
}

// Five octaves; dividing by the sum of the weights keeps it in 0..1.
float fbm2( vec2 p )
{
	float s = 0.0, a = 0.5;
	for( int o = 0; o < 5; ++o )
	{
		s += a * vnoise( p );
		p = rot2( 0.5 ) * p * 2.03 + 11.7;
		a *= 0.5;
	}
	return s / 0.96875;
}

float fbm3( vec3 p )
{
	float s = 0.0, a = 0.5;
	for( int o = 0; o < 4; ++o )
	{
		s += a * snoise( p );
		p = p * 2.02 + vec3( 5.1, 1.7, 9.3 );
		a *= 0.5;
	}
	return 0.5 + 0.5 * s / 0.9375;
}

// ---- premultiplied output --------------------------------------------------

// Straight colour and alpha to the premultiplied form the host expects.
vec4 outPM( vec3 c, float a )
{
	float k = clamp( a, 0.0, 1.0 );
	return vec4( clamp( c, 0.0, 1.0 ) * k, k );
}

// The last guard before the host: no NaN, no infinity, no colour above alpha
// (which would show as bright fringes when the host composites).
vec4 safePM( vec4 c )
{
	if( any( isnan( c ) ) || any( isinf( c ) ) )
		return vec4( 0.0 );
	c = clamp( c, 0.0, 1.0 );
	c.rgb = min( c.rgb, vec3( c.a ) );
	return c;
}

vec4 over( vec4 top, vec4 under ) { return top + under * ( 1.0 - top.a ); }

// ============================================================================
// end common
// ============================================================================

// ---- physics in P space ----------------------------------------------------

vec2 bodyVelP( vec2 p )
{
	vec2 v = bodyVel( p ) * 1.6;
	return vec2( v.x * ASPECT(), v.y );
}

// The spring lag or overshoot of the body at p.
vec2 inertiaP( vec2 p )
{
	vec2 d = inertiaD( p );
	return vec2( d.x * ASPECT(), d.y ) * Inertia;
}

// ---- volume and 3D ---------------------------------------------------------

// What the finish and the volume look read of the fields at uv: the mask's
// coverage and wide blur, the volume look's weight (coverage + soft / 2), the
// body velocity, and the slopes two field texels either side: gB of the soft
// and wide blurs (an inflated height field), gL of the luma inside the
// subject, gM of the mask itself.
struct FxSlopes
{
	float mask, wide, weight;
	vec2 vel, gB, gL, gM;
};

#if defined( FX_FINISH_FIELDS )
// The same, made once a frame at field size (FinishFields): the texels at
// the pixel as the fields hold them, and the differences the slopes take.
uniform sampler2D finishAt;      // r coverage, g wide blur, ba body velocity
uniform sampler2D finishSlopes;  // rg gB, ba the luma's slopes
uniform sampler2D finishMore;    // rg gM, b the weight
uniform vec4 finishMap;          // uv to the slopes' padded texels: uv * xy + zw

// Without the slopes (a flat field; only the finish reads one, never the
// volume look's weight, left at the coverage).
FxSlopes fieldFlatAt( vec2 uv )
{
	vec4 a = texture( finishAt, clamp( uv, 0.0, 1.0 ) );
	return FxSlopes( a.r, a.g, a.r, a.ba, vec2( 0.0 ), vec2( 0.0 ), vec2( 0.0 ) );
}

FxSlopes fieldSlopesAt( vec2 uv )
{
	FxSlopes s = fieldFlatAt( uv );
	vec2 q = uv * finishMap.xy + finishMap.zw;
	vec4 d = texture( finishSlopes, q );
	vec4 m = texture( finishMore, q );
	s.weight = m.b;
	s.gB = d.rg;
	s.gL = d.ba * step( 0.2, s.mask );
	s.gM = m.rg;
	return s;
}
#else
FxSlopes fieldFlatAt( vec2 uv )
{
	vec4 F = field( uv );
	return FxSlopes( F.r, F.b, F.r + F.g * 0.5, bodyVel( uv ), vec2( 0.0 ), vec2( 0.0 ), vec2( 0.0 ) );
}

FxSlopes fieldSlopesAt( vec2 uv )
{
	FxSlopes s = fieldFlatAt( uv );
	vec2 e = fieldTexel * 2.0;
	vec4 Fx1 = field( uv + vec2( e.x, 0.0 ) );
	vec4 Fx0 = field( uv - vec2( e.x, 0.0 ) );
	vec4 Fy1 = field( uv + vec2( 0.0, e.y ) );
	vec4 Fy0 = field( uv - vec2( 0.0, e.y ) );
	s.gB = vec2( 0.65 * Fx1.b + 0.35 * Fx1.g - 0.65 * Fx0.b - 0.35 * Fx0.g,
	             0.65 * Fy1.b + 0.35 * Fy1.g - 0.65 * Fy0.b - 0.35 * Fy0.g );
	s.gL = vec2( Fx1.a - Fx0.a, Fy1.a - Fy0.a ) * step( 0.2, s.mask );
	s.gM = vec2( Fx1.r - Fx0.r, Fy1.r - Fy0.r );
	return s;
}
#endif

#if defined( FX_SLOPES_ONCE )
// Every caller asks at the pixel: the wrapper takes them once.
FxSlopes fxSlopesHere;
#endif

FxSlopes fieldSlopes( vec2 uv )
{
#if defined( FX_SLOPES_ONCE )
	return fxSlopesHere;
#else
	return fieldSlopesAt( uv );
#endif
}

// Constant powers as products: a software rasteriser draws a pow as a
// logarithm and an exponential, a dear share of the finish's lighting.
float pow40( float x )
{
	float x2 = x * x, x8 = ( x2 * x2 ) * ( x2 * x2 );
	return ( x8 * x8 ) * ( x8 * x8 ) * x8;
}

// Straight colour lit as a rounded body grown from the keyed silhouette; the
// flat references keep a flat input (unkeyed or full frame) looking as it was.
vec3 vol3D( vec3 col, vec2 uv, float amt )
{
	if( amt <= 0.001 )
		return col;
	FxSlopes f = fieldSlopes( uv );
	vec3 N = normalize( vec3( -( f.gB * 7.0 + f.gM * 1.2 + f.gL * 1.8 ), 1.0 ) );
	vec3 Ld = normalize( vec3( -0.45, 0.55, 0.7 ) );
	vec3 H = normalize( Ld + vec3( 0.0, 0.0, 1.0 ) );
	float flatD = 0.3 + Ld.z;
	float flatS = pow40( H.z );
	float dif = ( 0.3 + clamp( dot( N, Ld ), 0.0, 1.0 ) ) / flatD;
	float rim = pow( 1.0 - clamp( N.z, 0.0, 1.0 ), 1.6 );
	float spc = max( pow40( clamp( dot( N, H ), 0.0, 1.0 ) ) - flatS, 0.0 );
	float ao = mix( 1.0, smoothstep( 0.0, 0.6, f.wide ) * 0.45 + 0.55, step( 0.02, 1.0 - f.wide ) );
	vec3 lit = col * dif * ao + ( col * 0.6 + 0.4 ) * rim * 0.7 + spc * 0.55;
	return mix( col, lit, amt * smoothstep( 0.02, 0.25, f.weight ) );
}

vec4 vol3DPM( vec4 pm, vec2 uv, float amt )
{
	vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3( 0.0 );
	return vec4( vol3D( c, uv, amt ) * pm.a, pm.a );
}

// A lit tube lying along the outline, where the wide blur (b, read at uv)
// equals the centre band; lit from the upper left.
vec4 rimTube3At( vec2 uv, float b, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
	float hw = 0.05 + 0.14 * width;
	float cb = 0.5 + inset * 0.2;
	vec2 pp = uv * vec2( resolution.x / resolution.y, 1.0 );
	float nz = ( fbm2( pp * 7.0 + vec2( 0.0, time * 0.1 ) ) - 0.5 ) * lumpy * 1.2;
	float w = 1.0 - abs( b - cb ) / hw + nz;
	// The width is a knob's value: tested with the pixel's own w, never
	// alone (see the main wrapper).
	if( width <= 0.001 || w <= 0.0 )
		return vec4( 0.0 );
	vec2 e = fieldTexel * 1.5;
	float wx = abs( field( uv + vec2( e.x, 0.0 ) ).b - cb ) - abs( field( uv - vec2( e.x, 0.0 ) ).b - cb );
	float wy = abs( field( uv + vec2( 0.0, e.y ) ).b - cb ) - abs( field( uv - vec2( 0.0, e.y ) ).b - cb );
	float prof = sqrt( clamp( w, 0.0, 1.0 ) );
	vec3 N = normalize( vec3( vec2( wx, wy ) / hw * 5.0 / max( prof, 0.2 ) + vec2( nz, nz ) * 0.6, 1.0 ) );
	vec3 Ld = normalize( vec3( -0.4, 0.6, 0.7 ) );
	float df = max( dot( N, Ld ), 0.0 );
	float sp = pow( max( dot( reflect( -Ld, N ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 20.0 + 60.0 * gloss );
	float fr = pow( 1.0 - N.z, 2.0 );
	vec3 col = mix( c0, c1, df ) * ( 0.45 + 0.7 * df ) + hi * sp * ( 0.4 + gloss ) + c1 * fr * 0.35;
	float al = smoothstep( 0.0, 0.15, w );
	return vec4( col * al, al );
}

vec4 rimTube3( vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
	return rimTube3At( uv, field( uv ).b, width, c0, c1, hi, gloss, inset, lumpy );
}

// The effect's picture as a lit 3D object with a rim of its own material and
// a drop shadow (the Studio 3D finish).
#if defined( FX_3D_SHADE )
flat in float fxShade;  // the tile's shadow: 0 none, 1 both at their top (main.vs.glsl)
#endif
vec4 make3DPM( vec4 fx, vec2 uv, float relief, float edge, float shadow )
{
#if defined( FX_3D_FLAT )
	// A flat field (tile marks)
	FxSlopes f = fieldFlatAt( uv );
#else
	FxSlopes f = fieldSlopes( uv );
#endif
	vec3 N = normalize( vec3( -( f.gB * 7.5 + f.gL * 2.2 ) * relief, 1.0 ) );

	vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3( 0.0 );
	float cm = max( c.r, max( c.g, c.b ) );
	vec3 hueC = cm > 1e-3 ? c / cm : vec3( 1.0 );

	// The key light follows the body, so reflections slide as it moves.
	vec2 bv = f.vel * 1.6;
	vec3 V = vec3( 0.0, 0.0, 1.0 );
	vec3 Lk = normalize( vec3( -0.45 - bv.x * 0.5, 0.62 - bv.y * 0.5, 0.62 ) );
	vec3 Lr = normalize( vec3( 0.75, 0.25, -0.35 ) );
	vec3 Lf = normalize( vec3( 0.5, -0.3, 0.8 ) );

	float dk = max( dot( N, Lk ), 0.0 );
	float df = max( dot( N, Lf ), 0.0 );
	float wrapR = clamp( ( dot( N, Lr ) + 0.55 ) / 1.55, 0.0, 1.0 );
	// The constant powers as products (see pow40).
	// N.z may round past 1, where a root of its complement has no value.
	float tf = 1.0 - clamp( N.z, 0.0, 1.0 );
	float fres = tf * tf * sqrt( tf );  // tf^2.5
	vec3 Hk = normalize( Lk + V );
	float h1 = max( dot( N, Hk ), 0.0 );
	float h2 = h1 * h1, h4 = h2 * h2, h8 = h4 * h4, h32 = ( h8 * h8 ) * ( h8 * h8 );
	float broad = h8 * h4 * h2;              // h1^14
	float coat = ( h32 * h32 ) * h32 * broad;  // h1^110
	float ao = mix( 0.55, 1.0, smoothstep( 0.45, 0.92, f.wide ) );

	vec3 lit = c * ( vec3( 1.0, 0.96, 0.9 ) * dk + vec3( 0.75, 0.85, 1.0 ) * df * 0.28 + 0.4 ) * ao +
	           vec3( 1.0, 0.97, 0.92 ) * ( coat * 0.95 + broad * 0.18 ) +
	           mix( vec3( 0.65, 0.8, 1.0 ), hueC, 0.65 ) * fres * wrapR * 0.9;
	lit = 1.0 - exp( -lit * 1.7 );
	lit = mix( vec3( luma( lit ) ), lit, 1.18 );
	vec4 r = vec4( mix( c, lit, clamp( relief * 1.1, 0.0, 1.0 ) ) * fx.a, fx.a );

#if defined( FX_3D_NORIM )
	// Off the rim's band (tile marks)
	vec4 res = r;
#else
	// The rim takes its colour from the picture just inside the outline.
	vec2 g = fieldGrad( uv, 2 );
	vec2 inw = length( g ) > 1e-3 ? normalize( g ) * 0.015 : vec2( 0.0 );
	vec4 s4 = srcPM( uv + inw );
	vec3 tint = fx.a > 0.25 ? c : ( s4.a > 1e-3 ? s4.rgb / s4.a : vec3( 0.6 ) );
	vec4 rim = rimTube3At( uv, f.wide, edge, tint * 0.3, tint * 1.15 + 0.05, vec3( 1.0 ), 0.9, 0.35, 0.55 );
	vec4 res = over( rim, r );
#endif

	// A soft drop shadow and a tight contact shadow, both down and to the right.
#if defined( FX_3D_SHADE )
	// Both are one value over the tile (tile marks): none, or both whole.
	float sh = fxShade * 0.55 + fxShade * 0.35;
#else
	float sh = smoothstep( 0.05, 0.55, field( uv - vec2( 0.02, -0.032 ) ).b ) * 0.55 +
	           smoothstep( 0.3, 0.6, field( uv - vec2( 0.004, -0.006 ) ).b ) * 0.35;
#endif
	vec4 s = vec4( 0.0, 0.0, 0.0, clamp( sh * shadow, 0.0, 0.9 ) * ( 1.0 - res.a ) );
	return over( res, s );
}

// ---- overlay ---------------------------------------------------------------

// A premultiplied HUD over a straight colour and its alpha; keeps soft edges
// right over transparent areas.
void hudOver( inout vec3 col, inout float alpha, vec4 hud )
{
	float na = hud.a + alpha * ( 1.0 - hud.a );
	if( na > 1e-4 )
		col = ( hud.rgb + col * alpha * ( 1.0 - hud.a ) ) / na;
	alpha = na;
}
