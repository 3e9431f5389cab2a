
// The spring displacement low-passed over a golden-angle disc of nine taps,
// the centre counted twice; or the same disc drawn once per frame at field
// size for a large picture.
vec2 fxInertiaTaps( vec2 uv0 )
{
	vec2 s = inertiaD( uv0 ) * 2.0;
	for( int k = 1; k < 9; ++k )
	{
		float a = 2.39996 * float( k );
		float r = 0.04 * sqrt( float( k ) / 8.0 );
		s += inertiaD( uv0 + vec2( cos( a ) * r * resolution.y / resolution.x, sin( a ) * r ) );
	}
	return s / 10.0;
}
vec2 fxInertiaField( vec2 uv0 ) { return texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg; }

// The pixel's coordinate from its window position, i_uv = gl_FragCoord.xy x
// fxPixelMap.xy + fxPixelMap.zw, not interpolated: the same bits however the
// quad is cut into triangles (the pass may draw in tiles), where the
// interpolated one changes in its last bits, and the effect's cell and glyph
// edges fall exactly on such values.
uniform vec4 fxPixelMap;

void main()
{
	vec2 iuv = gl_FragCoord.xy * fxPixelMap.xy + fxPixelMap.zw;
	vec2 uv0 = iuv / maxUV;
#if defined( FX_SOURCE_ONLY )
	// A tile where the motion reveal keeps none of the effect ("Motion" 1
	// and nothing moved there): the source alone, as the reveal's mix below
	// gives it.
	fragColor = srcPM( uv0 );
#else
	fxUV = iuv;
	fxUV0 = iuv;
	// Each finishing step is in this version only when it is on this frame
	// ("Inertia" > 0, "Studio_3D" > 0.001, the motion reveal): the versions
	// are picked by those tests. They are not tested again here: a branch on
	// a knob's value alone lets a driver that folds uniforms into the shader
	// (zink on a CPU device) compile a new shader for each knob position,
	// and keep every one.
#if FX_GENERIC_INERTIA
	{
#if defined( FX_INERTIA_FIELD )
		vec2 Dm = fxInertiaField( uv0 );
#elif defined( FX_INERTIA_TAPS )
		vec2 Dm = fxInertiaTaps( uv0 );
#else
		vec2 Dm = fxInertiaPre > 0.5 ? fxInertiaField( uv0 ) : fxInertiaTaps( uv0 );
#endif
		float dl = length( Dm );
		if( dl > 0.02 )
			Dm *= 0.02 / dl;
		// No movement from micro-jitter at rest.
		Dm *= smoothstep( 0.0015, 0.005, dl );
		fxUV = iuv - Dm * Inertia * maxUV;
	}
#endif
#if FX_MOTION_REVEAL
	// The motion reveal's share of the effect (this version runs only with
	// the reveal on). Where it is none (nothing moved, "Motion" 1) the pixel
	// is the source alone, whatever the effect would draw: the effect is not
	// drawn there.
	float fxKeep = mix( 1.0, smoothstep( 0.02, 0.5, texture( revealField, uv0 ).r ), Motion );
	if( fxKeep > 0.0 )
	{
#endif
#if defined( FX_SLOPES_ONCE )
	fxSlopesHere = fieldSlopesAt( uv0 );
#endif
	fxMainOru();
#if FX_MAKE_3D
	// The lighting and the rim can push colour past alpha: keep the output
	// valid premultiplied colour for the host's compositing.
	fragColor = safePM( make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 ) );
#endif
#if FX_MOTION_REVEAL
	}
	else
		fragColor = vec4( 0.0 );
	fragColor = mix( srcPM( uv0 ), fragColor, fxKeep );
#endif
#endif
}
