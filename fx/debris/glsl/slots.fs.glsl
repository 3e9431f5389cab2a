#version 410 core
// What each slot looks like this frame, worked out once per slot instead of
// once per pixel it covers: 17 texels per slot, slot i in column i, texel k
// in row k. Every value is what the per-pixel walk computes for the slot;
// the output pass (compose.fs.glsl) and the binning (pieces.gs.glsl) read
// them back.
//
//   0: projected centre cp (P units), reach squared (-1: the slot is skipped
//      at every pixel), size sz
//   1: flutter shift along x, travel direction e, squeeze factor (0 when
//      snapped)
//   2: cos and sin of the angle, foreshortening, end-of-life blur endB
//   3: depth's coverage factor, fade, colour factor (variety, haze;
//      negative in front of the body), 0
//      Snapped, 1.x and 3.w hold the way from cp to the snapped centre.
//   4: floor shadow amplitude (0: none) and spread, snapped centre
//   5: diffuse light factor, highlight, floor bounce factor, phase
//   6: shape data
//   7: shape data, reach, radius beyond which coverage stays below 0.5e-3
//   8: box (low corner, high corner, P units) outside which the slot's
//      coverage stays at or below the 0.001 cut-off
//   9, 10: for the fragment, the cut polygon and the leaf, a parallelogram
//      (centre, then two half-side vectors, P units) outside which the same
//      holds; 10.z is 0 when there is none
//   11, 12, 13: for the gas puff, four discs (centres in 11 and 12, radii in
//      13, P units) outside all of which the same holds; radii 0 for the
//      other shapes
//   14: for the gas puff, its coverage factor ((1 - 0.85 endB) * depth *
//      fade), lobe amplitude, endB and 1 / sz; 0 for the other shapes
//   15: the map from P - centre to the piece's units l (squeeze, turn,
//      1 / sz), row by row
//   16: the centre (flutter-shifted or snapped), 1 / fore, 0
//
// The glowing gas puff needs less, in fewer texels; its rows 0 to 3 are
//   0: cp, reach squared, endB
//   1: the map from P - centre to the piece's units l (squeeze, turn,
//      1 / sz), row by row
//   2: centre (flutter-shifted or snapped), 1 / fore, floor shadow spread
//   3: coverage factor ((1 - 0.85 endB) * depth * fade), lobe amplitude,
//      colour factor (negative in front of the body), floor shadow amplitude
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D atlasTex;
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

out vec4 fragColor;

const float DCAM = 2.0;

// KEY, h21(), unpm(), the SHAPE_ numbers and roll() come from the prelude,
// joined in front.

void main()
{
	int i = int( gl_FragCoord.x );
	int row = int( gl_FragCoord.y );
	vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
	vec4 S1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
	vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
	vec4 S3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
	float z = S3.x;
	float life = S1.x;
	bool pixel = mShape < SHAPE_FRAGMENT || mShape >= SHAPE_PIXEL;

	vec2 C = vec2( aspect * 0.5, 0.5 );
	float persp = DCAM / max( DCAM + z, 0.35 );
	vec2 cp = C + ( vec2( S0.x * aspect, S0.y ) - C ) * persp;
	vec2 vP = vec2( S0.z * aspect, S0.w ) * persp;
	float spd = length( vP );
	float sz0 = S2.x * persp;
	float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;

	float hgt = S0.y - 0.03;
	float shadowAmp = hgt < 0.2 ? exp( -max( hgt, 0.0 ) * 12.0 ) * ( life >= 0.001 ? 1.0 : 0.0 ) * 0.5 : 0.0;
	float shadowDen = max( sz0 * sz0 * 2.0, 1e-6 );

	float age = ( 1.0 - life ) * mLife;
	float ph = S2.y;
	float endB = 1.0 - smoothstep( 0.0, 0.5, life );
	float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );
	float shift = ( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ) ) * persp;

	float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
	vec2 e = vec2( 0.0 );
	float squeeze = 0.0;
	if( mShape == SHAPE_DROP )
		e = spd > 1e-4 ? vP / spd : vec2( 0.0, -1.0 );
	else if( mShape == SHAPE_SPARK )
		e = spd > 1e-4 ? vP / spd : vec2( 0.0, 1.0 );
	else if( spd > 1e-4 )
	{
		e = vP / spd;
		squeeze = 1.0 - 1.0 / ( 1.0 + blurLen );
	}
	float q = max( sz, 0.004 );
	vec2 snapped = ( floor( cp / q ) + 0.5 ) * q;

	float angle = S1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + ph * 1.3 ) : 0.0 );
	float tilt = S3.z + ( mFlutW > 0.0 ? 0.9 * sin( mFlutW * 0.7 * age + ph ) : 0.0 );
	float ct = cos( tilt );
	float fore = max( abs( ct ), mShape == SHAPE_LEAF ? 0.38 : 0.2 );
	float ca = cos( angle );
	float sa = sin( angle );
	vec3 n = normalize( vec3( ca * sin( tilt ), sa * sin( tilt ), ct ) );
	float dif = abs( dot( n, KEY ) );
	float backside = ct < 0.0 ? 0.62 : 1.0;
	float light = ( 0.34 + 0.8 * dif ) * backside;
	float highlight = pow( max( dot( reflect( -KEY, n ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 40.0 ) * 0.8;
	float nearFloor = exp( -max( S0.y - 0.03, 0.0 ) * 10.0 );

	float dof = clamp( abs( z ) * 0.35, 0.0, 0.6 );
	float depthK = 1.0 - dof * 0.35;
	float fade = smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
	float colourK = ( 0.72 + 0.56 * fract( ph * 3.17 ) ) * ( z > 0.0 ? 1.0 - clamp( z * 0.18, 0.0, 0.45 ) : 1.0 );

	// Shape data, and how far out, in the piece's units, its coverage can
	// pass 0.5e-3 (with the blob's below as much, the 0.001 under which a
	// slot is skipped is not reached).
	vec2 tile = vec2( float( i % ATLAS_COLUMNS ), float( i / ATLAS_COLUMNS ) );
	vec4 centre = texture( atlasTex, ( tile + 0.5 ) / vec2( ATLAS_COLUMNS, ATLAS_ROWS ) );
	vec4 A = vec4( 0.0 );
	vec2 B = vec2( 0.0 );
	float r = 1.0;
	if( mShape == SHAPE_FRAGMENT )
	{
		r = 0.94;  // outline radius at most 0.72 + 0.14 + 0.08
	}
	else if( mShape == SHAPE_POLYGON )
	{
		A.x = 3.0 + floor( fract( ph * 0.37 ) * 3.0 );
		r = 0.82;
	}
	else if( mShape == SHAPE_LEAF )
	{
		r = 1.085;  // length 1, half width 0.42
	}
	else if( mShape == SHAPE_DROP )
	{
		A = vec4( unpm( centre, vec3( 0.6 ) ), 1.0 + mStretch * spd * 8.0 + blurLen );
		r = A.w;
	}
	else if( mShape == SHAPE_PUFF )
	{
		float rot = age * ( 0.6 + 0.4 * fract( ph ) );
		A = vec4( vec2( cos( ph + rot ), sin( ph + rot ) ) * 0.45, vec2( cos( ph * 1.7 - rot ), sin( ph * 1.7 - rot ) ) * 0.4 );
		float grow = 1.0 + mExpand * ( 1.0 - life );
		B.x = grow * grow;
		// Three lobes, the outer ones at most 0.45 off centre: beyond that
		// the sum stays below 2.3 exp(-2.2 (r - 0.45)^2).
		float amp = 2.3 * 0.32 / B.x * depthK * fade;
		r = 0.45 + sqrt( max( log( amp / 0.5e-3 ), 0.0 ) / 2.2 );
	}
	else if( mShape == SHAPE_GLINT )
	{
		float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + ph * 5.0 );
		A = vec4( mix( unpm( centre, vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ) * 1.6, mix( 1.0, tw, mTwinkle ) );
		r = 6.0;  // the halo: 0.18 / (1 + 10 r^2)
	}
	else if( mShape == SHAPE_SPARK )
	{
		float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
		A = vec4( mix( mix( unpm( centre, vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 ) * 1.8,
		               vec3( 1.0, 0.35, 0.08 ), cool * 0.6 ),
		          mix( 1.0, 0.7 + 0.3 * sin( ptime * 30.0 + ph * 7.0 ), mTwinkle ) );
		B.x = 1.0 + mStretch * spd * 14.0 + blurLen;
		r = B.x + 1.15;
	}
	else if( mShape == SHAPE_GRAIN )
	{
		A.rgb = unpm( centre, vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( vec2( float( i ), 3.0 ) ) );
		r = 1.0;
	}
	else
	{
		r = 1.0;  // the square's corner at 0.7 * sqrt(2)
	}
	// The end-of-life blob adds at most 0.35 of itself outside the shape.
	float blobAmp = 0.35 * 0.85 * endB * ( 1.0 - 0.85 * endB ) * depthK * fade;
	if( blobAmp > 0.5e-3 )
		r = max( r, sqrt( log( blobAmp / 0.5e-3 ) / 1.6 ) );
	bool squeezed = squeeze > 0.0 && mQuant <= 0.5;
	float stretch = squeezed ? 1.0 + blurLen : 1.0;
	float tight = r * 1.01 * sz * stretch;
	vec2 mid = mQuant > 0.5 ? snapped : cp + vec2( shift, 0.0 );
	vec4 box = vec4( mid - tight, mid + tight );

	// The fragment, the cut polygon and the leaf lie inside a rectangle of
	// the piece's foreshortened units (lf), the blob inside a disc there: a
	// long thin leaf covers far less than the square around its circle.
	vec2 sideA = vec2( 0.0 );
	vec2 sideB = vec2( 0.0 );
	bool sides = mShape >= SHAPE_FRAGMENT && mShape <= SHAPE_LEAF;
	if( sides )
	{
		vec2 span = mShape == SHAPE_FRAGMENT ? vec2( 0.94 ) : ( mShape == SHAPE_POLYGON ? vec2( 0.82 ) : vec2( 0.42, 1.0 ) );
		if( blobAmp > 0.5e-3 )
			span = max( span, vec2( sqrt( log( blobAmp / 0.5e-3 ) / 1.6 ) ) );
		// lf.x = l.x / fore; from l back to P: turn, scale, undo the squeeze.
		span *= vec2( fore, 1.0 ) * 1.01 * sz;
		sideA = vec2( ca, sa ) * span.x;
		sideB = vec2( -sa, ca ) * span.y;
		if( squeezed )
		{
			sideA += e * dot( sideA, e ) * blurLen;
			sideB += e * dot( sideB, e ) * blurLen;
		}
		vec2 reach = abs( sideA ) + abs( sideB );
		box = vec4( max( box.xy, mid - reach ), min( box.zw, mid + reach ) );
	}
	vec3 discs[4] = vec3[4]( vec3( 0.0 ), vec3( 0.0 ), vec3( 0.0 ), vec3( 0.0 ) );
	if( mShape == SHAPE_PUFF )
	{
		// The puff's own bound: each lobe, and the end-of-life blob, kept
		// below a quarter of the cut-off on its own, around where it
		// actually sits. The blend with the blob adds at most 0.35 blob;
		// the blob is no wider than a circle in l, as lf.x >= l.x.
		const float quarter = 0.24e-3;
		float K = ( 1.0 - 0.85 * endB ) * depthK * fade;
		vec4 amp = K * vec4( 0.32 / B.x * vec3( 1.0, 0.7, 0.6 ), 0.35 * 0.85 * endB );
		vec4 fall = vec4( 2.2, 3.0, 3.5, 1.6 );
		vec2 at[4] = vec2[4]( vec2( 0.0 ), A.xy, A.zw, vec2( 0.0 ) );
		box = vec4( 1e9, 1e9, -1e9, -1e9 );
		for( int k = 0; k < 4; ++k )
		{
			if( !( amp[k] > quarter ) )
				continue;
			float rho = sqrt( log( amp[k] / quarter ) / fall[k] ) * 1.01 * sz * stretch;
			// From the piece's units back to P: turn by the angle, scale,
			// undo the squeeze along the travel.
			vec2 v = vec2( ca * at[k].x - sa * at[k].y, sa * at[k].x + ca * at[k].y ) * sz;
			if( squeezed )
				v += e * dot( v, e ) * blurLen;
			box.xy = min( box.xy, mid + v - rho );
			box.zw = max( box.zw, mid + v + rho );
			discs[k] = vec3( mid + v, rho );
		}
	}

	// From P - centre to the piece's units: the squeeze, then the turn.
	vec2 ex = mQuant > 0.5 ? vec2( 0.0 ) : e * ( squeeze * e.x );
	vec2 ey = mQuant > 0.5 ? vec2( 0.0 ) : e * ( squeeze * e.y );
	vec2 sx = vec2( 1.0, 0.0 ) - ex;  // the squeeze's columns
	vec2 sy = vec2( 0.0, 1.0 ) - ey;
	vec2 rx = vec2( ca, sa ) / sz;  // the turn's rows
	vec2 ry = vec2( -sa, ca ) / sz;
	vec4 toPiece = vec4( dot( rx, sx ), dot( rx, sy ), dot( ry, sx ), dot( ry, sy ) );

	// Skipped at every pixel: free, or a pixel blinked out (decided anew 15
	// times a second).
	uint blinkStep = uint( max( floor( ptime * 15.0 ), 0.0 ) );
	bool skip = !( life > 0.0 ) || ( pixel && roll( uint( i ), kRollBlink, blinkStep ) < 0.18 );
	vec4 o;
	if( row == 0 )
		o = vec4( cp, skip ? -1.0 : ext * ext, sz );
	else if( row == 1 )
		o = vec4( mQuant > 0.5 ? snapped.x - cp.x : shift, e, mQuant > 0.5 ? 0.0 : squeeze );
	else if( row == 2 )
		o = vec4( ca, sa, fore, endB );
	else if( row == 3 )
		o = vec4( depthK, fade, z < -0.05 ? -colourK : colourK, mQuant > 0.5 ? snapped.y - cp.y : 0.0 );
	else if( row == 4 )
		o = vec4( shadowAmp, shadowDen, snapped );
	else if( row == 5 )
		o = vec4( light, highlight, nearFloor, ph );
	else if( row == 6 )
		o = A;
	else if( row == 7 )
		o = vec4( B, skip ? 0.0 : ext, skip ? 0.0 : tight );
	else if( row == 8 )
		o = box;
	else if( row == 9 )
		o = vec4( mid, sideA );
	else if( row == 10 )
		o = vec4( sideB, sides ? 1.0 : 0.0, 0.0 );
	else if( row == 11 )
		o = vec4( discs[0].xy, discs[1].xy );
	else if( row == 12 )
		o = vec4( discs[2].xy, discs[3].xy );
	else if( row == 13 )
		o = vec4( discs[0].z, discs[1].z, discs[2].z, discs[3].z );
	else if( row == 14 )
		o = mShape == SHAPE_PUFF ? vec4( ( 1.0 - 0.85 * endB ) * depthK * fade, 0.32 / B.x, endB, 1.0 / sz ) : vec4( 0.0 );
	else if( row == 15 )
		o = toPiece;
	else
		o = vec4( mid, 1.0 / fore, 0.0 );
	if( mShape == SHAPE_PUFF && !( mAdditive < 0.5 ) && row < 4 )
	{
		float colour = z < -0.05 ? -colourK : colourK;
		if( row == 0 )
			o.w = endB;
		else if( row == 1 )
			o = toPiece;
		else if( row == 2 )
			o = vec4( mid, 1.0 / fore, shadowDen );
		else
			o = vec4( ( 1.0 - 0.85 * endB ) * depthK * fade, 0.32 / B.x, colour, shadowAmp );
	}
	fragColor = o;
}
