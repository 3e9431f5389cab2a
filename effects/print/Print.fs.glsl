// Print: the picture as printed matter. A grid-snapped layout of blocks, each
// printed with one technique and two inks of a palette, reshuffled over time
// or on the beat, confined to the subject and framed by thin gutters.

// Five colours per palette: ink 1, ink 2, ink 3, paper light, paper dark.
const int kPalettes[25] = int[25](
	0xca6c32, 0x1a5ec0, 0x111111, 0xf1e6d0, 0x0c0c0c,   // Riso
	0x00a3e0, 0xe6007e, 0xffe600, 0xffffff, 0x101010,   // CMYK
	0x2a2a2a, 0x6a6a6a, 0x000000, 0xefeae0, 0x0a0a0a,   // Newsprint
	0xff2bd6, 0x00ffa3, 0x2b6bff, 0xf7f7f7, 0x050505,   // Neon
	0xffffff, 0x9fd3ff, 0x0a2a7a, 0x1d4fbf, 0x06163f ); // Blueprint

// 5x5 glyphs from dark to bright (space . : - + * # @); row r, column c is
// bit 24 - (r * 5 + c), row 0 at the top.
const int kGlyphs[8] = int[8]( 0, 4, 131200, 14336, 145536, 22511061, 11512810, 15261199 );

float contrastL( float L )
{
	return clamp( ( L - 0.5 ) * ( 1.0 + 2.5 * Contrast ) + 0.5, 0.0, 1.0 );
}

float lumAt( vec2 uv )
{
	return contrastL( luma( srcRGB( uv ) ) );
}

// Every caller passes a constant j, so each table read below has a constant
// index: a table indexed by a value the compiler cannot see is read lane by
// lane on a software rasteriser, at several times the cost of these selects.
vec3 ppal( int p, int j )
{
	int q = clamp( p, 0, 4 ), i = clamp( j, 0, 4 );
	return hex( q == 0 ? kPalettes[i]
	                   : ( q == 1 ? kPalettes[5 + i]
	                              : ( q == 2 ? kPalettes[10 + i] : ( q == 3 ? kPalettes[15 + i] : kPalettes[20 + i] ) ) ) );
}

// The block of a grid-snapped partition that holds P: each base cell is cut
// up to three times, always on the snap grid. Every pixel of a block arrives
// at the same identifier, so per-block choices agree across it.
void blocks( vec2 P, float size, float snap, out vec2 org, out vec2 sz, out vec2 id )
{
	vec2 cell = floor( P / size );
	org = cell * size;
	sz = vec2( size );
	id = cell;
	for( int i = 0; i < 3; ++i )
	{
		vec3 h = hash32( id * 0.917 + float( i ) * 5.31 + 1.7 );
		if( h.x > 0.62 )
			break;
		float ratio = h.y < 0.33 ? 0.333 : ( h.y < 0.66 ? 0.5 : 0.667 );
		bool vertical = sz.x > sz.y * 1.2 ? true : ( sz.y > sz.x * 1.2 ? false : h.z < 0.5 );
		if( vertical )
		{
			float s = max( snap, floor( sz.x * ratio / snap + 0.5 ) * snap );
			if( s >= sz.x )
				break;
			if( P.x < org.x + s )
			{
				sz.x = s;
				id = id * 2.0 + vec2( 0.0, 3.0 );
			}
			else
			{
				org.x += s;
				sz.x -= s;
				id = id * 2.0 + vec2( 1.0, 3.0 );
			}
		}
		else
		{
			float s = max( snap, floor( sz.y * ratio / snap + 0.5 ) * snap );
			if( s >= sz.y )
				break;
			if( P.y < org.y + s )
			{
				sz.y = s;
				id = id * 2.0 + vec2( 5.0, 0.0 );
			}
			else
			{
				org.y += s;
				sz.y -= s;
				id = id * 2.0 + vec2( 7.0, 1.0 );
			}
		}
	}
}

void main()
{
	vec2 uv = i_uv / maxUV;
	vec2 P = toP( uv );
	float px = PX();
	int pal = int( Palette + 0.5 );
	float cs = Cell_Size / 1080.0;

	// Silhouette: between the smooth mask and the mask taken once per cell.
	vec2 cellId = floor( P / cs );
	vec2 cellCtr = ( cellId + 0.5 ) * cs;
	float mPix = maskAt( uv );
	float mCell = maskAt( toUV( cellCtr ) );
	float body = smoothstep( 0.45, 0.55, mix( mPix, mCell, Blocky_Edge ) );
	if( body < 0.002 )
	{
		fragColor = vec4( 0.0 );
		return;
	}

	float snap = 2.0 * cs;
	float bsz = max( floor( Block_Size / snap + 0.5 ), 2.0 ) * snap;
	vec2 org, sz, bid;
	blocks( P, bsz, snap, org, sz, bid );

	// Synced blocks all change on the beat grid; free ones at staggered moments.
	float clock = Beat_Sync ? beatClock * 4.0 : time;
	float k = Beat_Sync ? 0.0 : 3.0;
	float shuffleStep = floor( clock * Shuffle + hash21( bid ) * k );

	vec3 h = hash32( bid + shuffleStep * 13.7 );
	int tech = int( h.x * 6.0 );
	bool swapped = h.y < 0.5;
	vec3 inkA = ppal( pal, 0 ), inkB = ppal( pal, 1 );
	vec3 ink1 = swapped ? inkB : inkA;
	vec3 ink2 = swapped ? inkA : inkB;
	vec3 paperL = ppal( pal, 3 );
	vec3 paperD = ppal( pal, 4 );
	if( hash21( bid * 3.7 + shuffleStep * 1.1 ) < Keep )
		tech = -1;

	// Line screen, halftone and glyphs each read the picture at one point of
	// their own pattern; the rasteriser runs every branch, so one fetch
	// serves the three.
	float pitch = cs * 1.2;
	vec2 R = rot2( 0.785 ) * P / pitch;
	vec2 cc = floor( R ) + 0.5;
	float gc = cs * 1.4;
	vec2 gid = floor( P / gc );
	vec2 lumP = tech == 0 ? vec2( P.x, cellCtr.y ) : ( tech == 1 ? rot2( -0.785 ) * ( cc * pitch ) : ( gid + 0.5 ) * gc );
	float patternL = lumAt( toUV( lumP ) );

	vec3 col;
	if( tech < 0 )
	{
		vec3 ph = srcRGB( uv );
		col = mix( ph, ph * vec3( 1.05, 0.98, 0.9 ), 0.5 );
	}
	else if( tech == 0 )
	{
		// Line screen: the dark band of each cell row widens with darkness.
		float L = patternL;
		float fy = fract( P.y / cs ) - 0.5;
		float w = ( 1.0 - L ) * 0.5;
		// A band of width 0 (luminance 1) draws nothing, not its antialiased edge.
		float ln = w > 0.0 ? 1.0 - smoothstep( w - px / cs, w + px / cs, abs( fy ) ) : 0.0;
		col = mix( ink1, paperD, ln );
	}
	else if( tech == 1 )
	{
		// Halftone dots on a 45-degree screen, read at each dot's centre.
		float L = patternL;
		float rr = sqrt( 1.0 - L ) * 0.62;
		float d = length( R - cc );
		float aa = px / pitch;
		// A dot of radius 0 (luminance 1) is no dot, not its antialiased edge.
		float dotv = rr > 0.0 ? 1.0 - smoothstep( rr - aa, rr + aa, d ) : 0.0;
		vec3 background = h.z < 0.5 ? paperD : paperL;
		col = mix( background, ink2, dotv );
	}
	else if( tech == 2 )
	{
		// Glyphs in the lower left 5x5 of a 6x6 grid, brighter ones for lighter cells.
		vec2 lp = fract( P / gc ) * 6.0;
		float L = patternL;
		// Picked by comparisons, like the palette: no table read by a varying index.
		int g = clamp( int( L * 8.0 ), 0, 7 );
		int glyph = kGlyphs[0];
		for( int k = 1; k < 8; ++k )
			glyph = g == k ? kGlyphs[k] : glyph;
		int gx = int( lp.x );
		int gy = 4 - int( lp.y );
		float on = 0.0;
		if( gx < 5 && gy >= 0 && gy < 5 )
			on = float( ( glyph >> ( 24 - ( gy * 5 + gx ) ) ) & 1 );
		vec3 foreground = h.z < 0.5 ? paperL : ink1;
		col = mix( paperD, foreground, on );
	}
	else if( tech == 3 )
	{
		// Ink drawing: Sobel edges and the darkest areas in ink 3.
		// The eight neighbours in a loop whose trip count the compiler cannot
		// work out, so it stays a loop: a group of pixels with no ink drawing
		// then pays for one pass of its body, where eight written-out reads
		// would cost every pixel all eight.
		vec2 o = vec2( 1.5 ) / resolution;
		float n[8] = float[8]( 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 );
		int left = tech == 3 ? 255 : 0;
		while( left != 0 )
		{
			int k = findLSB( left );
			left &= left - 1;
			// Rows top to bottom, columns left to right, the centre skipped.
			int j = k < 4 ? k : k + 1;
			n[k] = lumAt( uv + vec2( float( j % 3 - 1 ) * o.x, float( 1 - j / 3 ) * o.y ) );
		}
		float tl = n[0], tc = n[1], tr = n[2], ml = n[3], mr = n[4], bl = n[5], bc = n[6], br = n[7];
		float gx = ( tr + 2.0 * mr + br ) - ( tl + 2.0 * ml + bl );
		float gy = ( tl + 2.0 * tc + tr ) - ( bl + 2.0 * bc + br );
		float edge = smoothstep( 0.25, 0.6, length( vec2( gx, gy ) ) );
		float dark = 1.0 - smoothstep( 0.12, 0.2, lumAt( uv ) );
		col = mix( paperL, ppal( pal, 2 ), max( edge, dark ) );
	}
	else if( tech == 4 )
	{
		float L = lumAt( uv );
		col = L < 0.33 ? paperD : ( L < 0.66 ? ink1 : paperL );
	}
	else
	{
		// Ordered dither, 4x4 Bayer on half-cell steps.
		vec2 bp = floor( P / ( cs * 0.5 ) );
		vec2 bm = bp - 4.0 * floor( bp / 4.0 );
		// The 4x4 Bayer matrix (rows 0 8 2 10 / 12 4 14 6 / 3 11 1 9 / 15 7 13 5)
		// from the 2x2 one, M2(x, y) = 2 (x ^ y) + y: M4 = 4 M2(x, y) + M2(x / 2, y / 2).
		int bx = int( bm.x ), by = int( bm.y ), bxy = bx ^ by;
		float bayer = float( 4 * ( 2 * ( bxy & 1 ) + ( by & 1 ) ) + 2 * ( ( bxy >> 1 ) & 1 ) + ( ( by >> 1 ) & 1 ) );
		float threshold = ( bayer + 0.5 ) / 16.0;
		col = lumAt( uv ) > threshold ? paperL : ink2;
	}

	// Gutters: about a pixel of dark paper along every block edge.
	vec2 d2 = min( P - org, org + sz - P );
	float gut = 1.0 - smoothstep( px * 0.5, px * 1.5, min( d2.x, d2.y ) );
	col = mix( col, paperD, gut * Gutter );

#ifdef PRINT_FLAT
	// "Volume_3D" is off: the volume look would give back its input.
	fragColor = safePM( outPM( col, body ) );
#else
	fragColor = safePM( vol3DPM( outPM( col, body ), uv, Volume_3D ) );
#endif
}
