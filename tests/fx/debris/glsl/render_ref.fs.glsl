#version 410 core
// Test only: the debris picture the slow, obvious way. Every output pixel
// walks all 96 slots in order and composites what each one shows. The
// renderer's picture must agree with this one.
//
// With SHOWN defined in front of the text it writes instead which slots
// show at the pixel, in the bins' form (bit i % 24 of channel i / 24): those
// that cover it past the 0.001 cut-off, or cast a shadow past 1e-4 there;
// where the effect is opaque, only the pieces in front of it.
uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
uniform int mShape;

in vec2 uv;
out vec4 fragColor;

const float DCAM = 2.0;
const vec3 KEY = vec3( -0.4472, 0.6202, 0.6202 );

vec4 shown = vec4( 0.0 );
vec4 shownInFront = vec4( 0.0 );

void markShown( int i, bool inFront )
{
	float bit = exp2( float( i % 24 ) );
	if( mod( floor( shown[i / 24] / bit ), 2.0 ) < 0.5 )
		shown[i / 24] += bit;
	if( inFront && mod( floor( shownInFront[i / 24] / bit ), 2.0 ) < 0.5 )
		shownInFront[i / 24] += bit;
}

float h21( vec2 p )
{
	p = fract( p * vec2( 123.34, 456.21 ) );
	p = p + dot( p, p + 45.32 );
	return fract( p.x * p.y );
}

vec3 unpm( vec4 c, vec3 d )
{
	return c.a > 1e-3 ? c.rgb / c.a : d;
}

float satan( float y, float x )
{
	return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x );
}

vec4 tileSample( vec2 tile, vec2 q )
{
	return texture( atlasTex, ( tile + q ) / vec2( 12.0, 8.0 ) );
}

void main()
{
	vec4 f = texture( fxTex, uv );
	vec2 P = vec2( uv.x * aspect, uv.y );
	vec2 C = vec2( aspect * 0.5, 0.5 );

	vec4 front = vec4( 0.0 );
	vec4 back = vec4( 0.0 );
	vec3 glowF = vec3( 0.0 );
	vec3 glowB = vec3( 0.0 );
	float floorShadow = 0.0;
	bool shiny = mShape == 1 || mShape == 8;

	for( int i = 0; i < 96; ++i )
	{
		vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
		vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
		vec4 S3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
		float z = S3.x;

		float persp = DCAM / max( DCAM + z, 0.35 );
		vec2 cp = C + ( vec2( S0.x * aspect, S0.y ) - C ) * persp;
		vec2 vP = vec2( S0.z * aspect, S0.w ) * persp;
		float spd = length( vP );
		float sz0 = S2.x * persp;

		float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 +
		            spd * lastDt * 1.5;
		vec2 dp0 = P - cp;

		float hgt = S0.y - 0.03;
		if( hgt < 0.2 && uv.y < 0.08 )
		{
			vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
			float lifeNow = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
			float shadow = exp( -dot( sp, sp ) / max( sz0 * sz0 * 2.0, 1e-6 ) ) * exp( -max( hgt, 0.0 ) * 12.0 ) *
			               ( lifeNow >= 0.001 ? 1.0 : 0.0 ) * 0.5;
			floorShadow = max( floorShadow, shadow );
			if( shadow > 1e-4 )
				markShown( i, false );  // the shadow lies behind
		}

		if( dot( dp0, dp0 ) > ext * ext )
			continue;
		vec4 S1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
		float life = S1.x;
		if( life <= 0.0 )
			continue;

		float age = ( 1.0 - life ) * mLife;
		float ph = S2.y;
		float endB = 1.0 - smoothstep( 0.0, 0.5, life );
		float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );

		vec2 dp = dp0 - vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;

		float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
		if( spd > 1e-4 && mShape != 3 && mShape != 6 )
		{
			vec2 e = vP / spd;
			dp = dp - e * dot( dp, e ) * ( 1.0 - 1.0 / ( 1.0 + blurLen ) );
		}

		if( mQuant > 0.5 )
		{
			float q = max( sz, 0.004 );
			dp = P - ( floor( cp / q ) + 0.5 ) * q;
		}

		float angle = S1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + ph * 1.3 ) : 0.0 );
		float tilt = S3.z + ( mFlutW > 0.0 ? 0.9 * sin( mFlutW * 0.7 * age + ph ) : 0.0 );
		float ct = cos( tilt );
		float fore = max( abs( ct ), mShape == 2 ? 0.38 : 0.2 );

		float ca = cos( angle );
		float sa = sin( angle );
		vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;
		vec2 lf = vec2( l.x / fore, l.y );

		vec3 n = normalize( vec3( ca * sin( tilt ), sa * sin( tilt ), ct ) );
		float dif = abs( dot( n, KEY ) );
		float backside = ct < 0.0 ? 0.62 : 1.0;

		vec4 envS = texture( fxTex, uv + vec2( 0.05 / aspect, 0.0 ) ) + texture( fxTex, uv - vec2( 0.05 / aspect, 0.0 ) ) +
		            texture( fxTex, uv + vec2( 0.0, 0.05 ) ) + texture( fxTex, uv - vec2( 0.0, 0.05 ) );
		vec3 env = unpm( envS * 0.25, vec3( 0.0 ) ) * min( envS.a * 0.25 + 0.15, 1.0 );

		float m = 0.0;
		float emissive = 0.0;
		float thick = 0.0;
		vec4 c = vec4( 0.0 );
		vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
		vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );
		vec4 centre = tileSample( tile, vec2( 0.5 ) );

		if( mShape == 0 )
		{
			float th = satan( lf.y, lf.x );
			float rr = 0.72 + 0.14 * sin( th * 3.0 + ph ) + 0.08 * sin( th * 5.0 + ph * 1.7 );
			float r = length( lf );
			m = 1.0 - smoothstep( rr - 0.06, rr, r );
			thick = smoothstep( rr - 0.12 - ( 1.0 - fore ) * 0.25, rr - 0.04, r ) * 0.35;
			c = tileSample( tile, tuv );
		}
		else if( mShape == 1 )
		{
			float nn = 3.0 + floor( fract( ph * 0.37 ) * 3.0 );
			float th = satan( lf.y, lf.x ) + ph;
			float rp = cos( 3.14159 / nn ) / cos( mod( th, 6.28318 / nn ) - 3.14159 / nn );
			float r = length( lf );
			m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
			thick = smoothstep( 0.82 * rp - 0.1 - ( 1.0 - fore ) * 0.35, 0.82 * rp - 0.02, r );
			c = tileSample( tile, tuv );
			c.rgb += 0.3 * thick * c.a;
		}
		else if( mShape == 2 )
		{
			float w = 0.42 * pow( max( 1.0 - lf.y * lf.y, 0.0 ), 0.7 );
			m = ( 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) ) * ( abs( lf.y ) <= 1.0 ? 1.0 : 0.0 );
			thick = smoothstep( w - 0.1, w - 0.02, abs( lf.x ) ) * 0.25;
			c = tileSample( tile, tuv );
			c.rgb *= 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x );
			c.rgb += vec3( 0.12, 0.14, 0.05 ) * exp( -lf.x * lf.x * 90.0 ) * c.a;
		}
		else if( mShape == 3 )
		{
			vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, -1.0 );
			vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
			q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
			m = 1.0 - smoothstep( 0.85, 1.0, length( q ) );
			vec3 body = unpm( centre, vec3( 0.6 ) );
			vec3 nd = vec3( q * 0.9, sqrt( max( 1.0 - dot( q, q ) * 0.81, 0.0 ) ) );
			float fr = pow( 1.0 - nd.z, 3.0 );
			vec3 col = mix( body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr );
			col += vec3( 1.0 ) * pow( max( dot( reflect( -KEY, nd ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 50.0 ) * 1.6;
			c = vec4( col, 0.85 + 0.15 * fr );
		}
		else if( mShape == 4 )
		{
			float rot = age * ( 0.6 + 0.4 * fract( ph ) );
			vec2 o1 = vec2( cos( ph + rot ), sin( ph + rot ) ) * 0.45;
			vec2 o2 = vec2( cos( ph * 1.7 - rot ), sin( ph * 1.7 - rot ) ) * 0.4;
			float r = length( l );
			vec2 d1 = l - o1;
			vec2 d2 = l - o2;
			m = ( exp( -r * r * 2.2 ) + 0.7 * exp( -dot( d1, d1 ) * 3.0 ) + 0.6 * exp( -dot( d2, d2 ) * 3.5 ) ) * 0.32;
			c = vec4( unpm( tileSample( tile, clamp( l * 0.15 + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
			emissive = mAdditive;
		}
		else if( mShape == 5 )
		{
			float r = length( l );
			float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + ph * 5.0 );
			m = ( exp( -r * r * 14.0 ) + ( exp( -abs( l.x ) * 22.0 ) * exp( -l.y * l.y * 1.5 ) +
			                              exp( -abs( l.y ) * 22.0 ) * exp( -l.x * l.x * 1.5 ) ) * 0.5 ) *
			    mix( 1.0, tw, mTwinkle );
			c = vec4( mix( unpm( centre, vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ) * 1.6, 1.0 );
			emissive = 1.0;
		}
		else if( mShape == 6 )
		{
			vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, 1.0 );
			vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
			float len = 1.0 + mStretch * spd * 14.0 + blurLen;
			float along = clamp( q.x / len, -1.0, 0.3 );
			m = exp( -q.y * q.y * 6.0 ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) );
			m *= mix( 1.0, 0.7 + 0.3 * sin( ptime * 30.0 + ph * 7.0 ), mTwinkle );
			float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
			c = vec4( mix( mix( unpm( centre, vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 ) * 1.8,
			               vec3( 1.0, 0.35, 0.08 ), cool * 0.6 ),
			          1.0 );
			emissive = 1.0;
		}
		else if( mShape == 7 )
		{
			m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
			c = vec4( unpm( centre, vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( vec2( float( i ), 3.0 ) ) ), 1.0 );
		}
		else
		{
			if( roll( uint( i ), kRollBlink, uint( max( floor( ptime * 15.0 ), 0.0 ) ) ) < 0.18 )
				continue;
			vec2 lq = dp / sz;
			float mx = max( abs( lq.x ), abs( lq.y ) );
			m = mx <= 0.7 ? 1.0 : 0.0;
			thick = mx >= 0.55 ? 0.4 : 0.0;
			c = tileSample( tile, clamp( lq * 0.5 + 0.5, 0.02, 0.98 ) );
		}

		if( emissive < 0.5 && mShape != 3 )
		{
			vec3 alb = unpm( c, vec3( 0.5 ) );
			float nearFloor = exp( -max( S0.y - 0.03, 0.0 ) * 10.0 );
			vec3 floorBounce = unpm( texture( fxTex, vec2( uv.x, 0.04 ) ), env ) * 0.25 * nearFloor;
			vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + env * alb * 0.45 + floorBounce * alb;
			col = mix( col, col * 0.55, thick );
			if( shiny )
				col += vec3( 1.0 ) * pow( max( dot( reflect( -KEY, n ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 40.0 ) * 0.8;
			c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
		}

		c.rgb *= 0.72 + 0.56 * fract( ph * 3.17 );

		if( mShape == 4 )
			{
			float grow = 1.0 + mExpand * ( 1.0 - life );
			m = m / ( grow * grow );
		}
		if( mShape == 5 )
			m += 0.18 / ( 1.0 + dot( l, l ) * 10.0 );

		float rb = length( lf );
		float blob = exp( -rb * rb * 1.6 ) * 0.85;
		m = mix( m, min( m, blob ) + blob * 0.35, endB ) * ( 1.0 - 0.85 * endB );

		float dof = clamp( abs( z ) * 0.35, 0.0, 0.6 );
		m *= 1.0 - dof * 0.35;
		if( z > 0.0 )
			c.rgb *= 1.0 - clamp( z * 0.18, 0.0, 0.45 );

		m *= smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
		if( m <= 0.001 )
			continue;
		markShown( i, z < -0.05 );

		bool inFront = z < -0.05;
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

	vec4 gB = vec4( glowB, clamp( max( glowB.r, max( glowB.g, glowB.b ) ), 0.0, 1.0 ) );
	vec4 gF = vec4( glowF, clamp( max( glowF.r, max( glowF.g, glowF.b ) ), 0.0, 1.0 ) );
	vec4 behind = back + gB * ( 1.0 - back.a );
	behind = behind + vec4( 0.0, 0.0, 0.0, floorShadow ) * ( 1.0 - behind.a );
	vec4 res = f + behind * ( 1.0 - f.a );
	vec4 infront = front + gF * ( 1.0 - front.a );
	vec4 o = infront + res * ( 1.0 - infront.a );
	o.a = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( o.a ) ), o.a );
#ifdef SHOWN
	fragColor = f.a >= 1.0 ? shownInFront : shown;
#endif
}
