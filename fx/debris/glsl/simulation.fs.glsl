#version 410 core
// One frame of every debris piece. Slot i is texel (i, 0) of four state
// textures; every stage computes the same update from the front members and
// "stage" picks the quarter written:
//   0 (position, velocity)   1 (life, gravity, angle, spin)
//   2 (size, phase, spawned, life scale)   3 (depth z, depth velocity, tilt, tilt speed)
// Positions are uv of the picture (y up), velocities uv per second, depth in
// frame heights.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture, premultiplied
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D physTex;    // rg body velocity (before the factor 1.6)
uniform sampler2D fieldTex;   // mask field: r mask, g small blur, b large blur
uniform sampler2D motionTex;  // motion field, read only when useMotion is set
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform int cycleFrame;      // the debris frame's number in its cycle of 9973
uniform float stage;
uniform float aspect;

uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;
uniform float mFloor;

// roll() and its streams come from rolls.glsl, joined in front.

float bigBlur( vec2 q )
{
	return texture( fieldTex, q ).b;
}

// Central difference of the large blur, step 0.004 in uv.
vec2 blurSlope( vec2 q )
{
	return vec2( bigBlur( q + vec2( 0.004, 0.0 ) ) - bigBlur( q - vec2( 0.004, 0.0 ) ),
	             bigBlur( q + vec2( 0.0, 0.004 ) ) - bigBlur( q - vec2( 0.0, 0.004 ) ) );
}

void main()
{
	int i = int( gl_FragCoord.x );
	uint slot = uint( i );
	uint frame = uint( cycleFrame );
	ivec2 texel = ivec2( i, 0 );
	vec4 S0 = texelFetch( s0Tex, texel, 0 );
	vec4 S1 = texelFetch( s1Tex, texel, 0 );
	vec4 S2 = texelFetch( s2Tex, texel, 0 );
	vec4 S3 = texelFetch( s3Tex, texel, 0 );

	vec2 pos = S0.xy;
	vec2 vel = S0.zw;
	float life = S1.x;
	float grav = S1.y;
	float angle = S1.z;
	float spin = S1.w;
	float size = S2.x;
	float phase = S2.y;
	float spawned = 0.0;
	// A cleared slot reads as life scale 1.
	float lifeS = S2.w > 0.1 ? S2.w : 1.0;
	float z = S3.x;
	float zv = S3.y;
	float tilt = S3.z;
	float tiltv = S3.w;

	if( life > 0.0 )
	{
		// Linear drag under gravity, solved exactly so the path does not depend
		// on the frame rate; bigger pieces are heavier for their area.
		float sizeMid = 0.5 * ( mSizeMin + mSizeMax );
		float tau = mTau * clamp( size / max( sizeMid, 1e-4 ), 0.35, 2.8 );
		float k = exp( -dt / tau );
		vec2 gv = vec2( 0.0, -grav * tau );
		vec2 vOld = vel;
		vel = gv + ( vOld - gv ) * k;
		vel += vec2( roll( slot, kRollTurbX, frame ) - 0.5, roll( slot, kRollTurbY, frame ) - 0.5 ) * mTurb
		       * vec2( 1.0 / aspect, 1.0 ) * sqrt( dt ) * 4.0;
		pos += gv * dt + ( vOld - gv ) * tau * ( 1.0 - k );

		// The moving body, for pieces at its depth once they have left the
		// surface they broke from.
		float age = ( 1.0 - life ) * mLife;
		if( mCollide > 0.0 && age > 0.08 && abs( z ) < 0.28 )
		{
			vec4 Fc = texture( fieldTex, pos );
			if( Fc.r > 0.5 )
			{
				vec2 gn = blurSlope( pos );
				vec2 gP = vec2( gn.x / aspect, gn.y );
				float gl = length( gP );
				if( gl > 1e-6 )
				{
					vec2 n = -gP / gl;
					vec2 vP = vec2( vel.x * aspect, vel.y );
					vec2 bP = texture( physTex, pos ).rg * 1.6;
					bP.x *= aspect;
					vec2 vr = vP - bP;
					float vn = dot( vr, n );
					if( vn < 0.0 )
					{
						vec2 vt = vr - vn * n;
						float r = mRest * mCollide;
						float fr = mFric * mCollide;
						vr = -r * vn * n + vt * ( 1.0 - fr );
						// Grazing hits make the piece tumble.
						spin += ( vt.x * n.y - vt.y * n.x ) * 40.0 * fr;
						tiltv += abs( vn ) * 6.0 * fr;
						vP = bP + vr;
						vel = vec2( vP.x / aspect, vP.y );
					}
					float pen = max( ( Fc.g - 0.5 ) * 0.03, 0.0 ) + 0.004;
					pos += vec2( n.x / aspect, n.y ) * pen * mCollide;
				}
			}
		}

		// The floor: bounce, settle, slide, lie down flat.
		if( mFloor > 0.5 && mCollide > 0.0 && grav > 0.05 )
		{
			float fy = 0.03 + size * 0.5;
			if( pos.y < fy )
			{
				pos.y = fy;
				if( vel.y < 0.0 )
				{
					// A piece that lay still has fallen only what one frame of its
					// gravity gives; it stays down, or at 30 fps and below it would
					// hop on the floor for ever.
					bool lay = -vel.y <= grav * tau * ( 1.0 - k ) * 1.001 + 1e-5;
					vel.y = -vel.y * mRest;
					if( vel.y < 0.06 || lay )
						vel.y = 0.0;
					vel.x *= 1.0 - mFric * 0.7;
					spin *= 0.4;
					tiltv *= 0.3;
				}
				vel.x *= exp( -dt * 6.0 * mFric );
				tilt = mix( tilt, floor( tilt / 3.14159 + 0.5 ) * 3.14159, 0.25 );
			}
		}

		// The frame sides reflect only outward motion. "Collide" is a knob:
		// tested with the piece's own values, never alone, or a driver that
		// folds uniforms into the shader compiles one for each knob position.
		if( mCollide > 0.0 && pos.x < 0.0 && vel.x < 0.0 )
		{
			pos.x = 0.0;
			vel.x = -vel.x * mRest;
		}
		if( mCollide > 0.0 && pos.x > 1.0 && vel.x > 0.0 )
		{
			pos.x = 1.0;
			vel.x = -vel.x * mRest;
		}

		zv *= k;
		z = clamp( z + zv * dt, -1.1, 3.0 );
		angle += spin * dt;
		spin *= exp( -dt / 1.5 );
		tilt += tiltv * dt;
		tiltv *= exp( -dt / 2.0 );
		life -= dt / ( mLife * lifeS );
		// Above the frame a piece may fall back in; sides and bottom are final.
		if( pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35 )
			life = 0.0;
	}
	else if( roll( slot, kRollSpawn, frame ) < min( amount * 0.6 * mSpawn, 0.95 ) )
	{
		// Break-off search: pieces come off near the outline, where the subject
		// moves and the effect covers the picture.
		for( uint n = 0u; n < 24u; ++n )
		{
			vec2 c = vec2( roll( slot, kRollCandidate + 2u * n, frame ),
			               roll( slot, kRollCandidate + 2u * n + 1u, frame ) );
			// Most candidates miss the outline: that test reads one texel, the
			// others only run for the rest.
			float edge = 1.0 - abs( bigBlur( c ) - 0.5 ) * 2.0;
			if( edge < 0.35 )
				continue;
			if( useMotion > 0.5 && texture( motionTex, c ).r < 0.3 )
				continue;
			if( texture( fxTex, c ).a < 0.6 )
				continue;
			vec2 bv = texture( physTex, c ).rg * 1.6;
			float spd = length( bv * vec2( aspect, 1.0 ) );
			vec2 gn = blurSlope( c );
			float gl = length( gn );
			vec2 nout = gl > 1e-5 ? -gn / gl : vec2( 0.0 );
			// Slow undersides drip.
			bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
			if( spd < 0.15 && !drip )
				continue;
			if( drip && roll( slot, kRollDrip, frame ) > 0.25 )
				continue;

			vec4 hh = vec4( roll( slot, kRollPiece, frame ), roll( slot, kRollPiece + 1u, frame ),
			                roll( slot, kRollPiece + 2u, frame ), roll( slot, kRollPiece + 3u, frame ) );
			float strong = smoothstep( 0.15, 1.2, spd );
			vec2 B = bv * mInherit * inertia;
			pos = c;
			if( drip )
				vel = vec2( 0.0, -0.05 );
			else
				vel = B + nout * ( mPop * ( 0.6 + 0.8 * hh.z ) * ( 0.5 + strong ) ) * vec2( 1.0 / aspect, 1.0 ) * inertia
				      + ( hh.xy - 0.5 ) * vec2( 0.14 / aspect, 0.14 ) * ( 0.5 + strong );
			z = 0.0;
			// Some pieces fly at the camera, some away.
			zv = drip ? 0.0 : ( hh.w - 0.5 ) * 2.0 * ( mPop * 1.8 + 0.15 ) * ( 0.4 + strong ) * inertia;
			life = 1.0;
			grav = ( mG >= 0.0 && mG < 0.5 ) ? 0.02 + 0.12 * hh.x : mG * ( 0.8 + 0.4 * hh.x );
			angle = 0.0;
			spin = ( hh.y - 0.5 ) * 2.0 * mSpin * ( 0.5 + strong );
			tilt = 0.0;
			tiltv = ( hh.z - 0.5 ) * 2.0 * ( mSpin * 1.2 + 0.4 ) * ( 0.4 + strong );
			// A wide log-normal spread of sizes: tiny bits and a few big chunks.
			float sMid = 0.5 * ( mSizeMin + mSizeMax );
			float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
			size = mix( sMid, target, strong * abs( mSizeBy ) ) * ( 0.65 + 0.7 * hh.z );
			size *= exp( ( hh.w - 0.5 ) * 1.9 );
			size = clamp( size, mSizeMin * 0.4, mSizeMax * 2.0 );
			// Light pieces are flung harder, heavy ones lag.
			float massK = clamp( size / max( sMid, 1e-4 ), 0.4, 2.5 );
			if( !drip )
				vel = ( vel - B ) / sqrt( massK ) + B * ( 0.7 + 0.6 * fract( hh.y * 5.3 ) );
			lifeS = 0.6 + 0.8 * fract( hh.x * 7.31 + hh.w );
			phase = hh.x * 97.0;
			spawned = 1.0;
			break;
		}
	}

	if( stage < 0.5 )
		fragColor = vec4( pos, vel );
	else if( stage < 1.5 )
		fragColor = vec4( max( life, 0.0 ), grav, angle, spin );
	else if( stage < 2.5 )
		fragColor = vec4( size, phase, spawned, lifeS );
	else
		fragColor = vec4( z, zv, tilt, tiltv );
}
