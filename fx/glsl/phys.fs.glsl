#version 410 core
// Body physics at field resolution, one draw into two targets:
//   spring field: (spring velocity, this frame's soft mask g and brightness
//                 a, the next frame's temporal reference)
//   body field:   (body velocity, spring displacement)
// Velocities are in uv per second, displacements in uv.

in vec2 uv;
layout( location = 0 ) out vec4 springOut;
layout( location = 1 ) out vec4 bodyOut;

uniform sampler2D fieldTex;     // current mask field
uniform sampler2D physTex;      // current body field
uniform sampler2D physVTex;     // current spring field
uniform sampler2D flowTex;      // this frame's flow terms: gradient, change
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

void main()
{
	vec2 e = fieldTexel;
	// The step is at least 1/240 s; the floor only keeps a stray 0 finite.
	float h = max( dt, 1e-4 );
	vec4 F = texture( fieldTex, uv );
	vec4 P = texture( physTex, uv );
	vec4 V = texture( physVTex, uv );

	// Lucas-Kanade over a Gaussian-weighted 5 x 5 window; each point takes
	// the signal's gradient and change in one bilinear fetch.
	float Sxx = 0.0, Sxy = 0.0, Syy = 0.0, Sxt = 0.0, Syt = 0.0;
	for( int j = -2; j <= 2; ++j )
	{
		for( int i = -2; i <= 2; ++i )
		{
			vec2 q = uv + vec2( float( i ), float( j ) ) * e * 1.5;
			vec3 ft = texture( flowTex, q ).xyz;
			// Past the outermost texel centres the edge clamp holds the
			// signal flat: its slope across the border fades to 0 within one
			// texel, as differences of clamped samples would have it.
			vec2 X = q / e - 0.5;
			vec2 g = ft.xy * clamp( min( X + 1.0, 1.0 / e - X ), 0.0, 1.0 );
			float t = ft.z;
			float w = exp( -float( i * i + j * j ) * 0.25 );
			Sxx += g.x * g.x * w;
			Sxy += g.x * g.y * w;
			Syy += g.y * g.y * w;
			Sxt += g.x * t * w;
			Syt += g.y * t * w;
		}
	}
	float tr = Sxx + Syy;
	float lambda = 0.02 * tr + 0.001;
	float det = ( Sxx + lambda ) * ( Syy + lambda ) - Sxy * Sxy;
	vec2 vn = -vec2( ( Syy + lambda ) * Sxt - Sxy * Syt, ( Sxx + lambda ) * Syt - Sxy * Sxt ) / max( det, 0.000001 );
	vn = clamp( vn, -4.0, 4.0 );
	// Keying and sensor noise is not motion.
	vn *= smoothstep( 0.03, 0.09, length( vn ) );
	// Trust the flow only where there is structure to track.
	float cflow = smoothstep( 20.0, 200.0, tr ) * warm;

	// Velocities from inside the body count more, so limbs move as a whole.
	vec2 nbr = vec2( 0.0 );
	float nw = 0.0;
	for( int k = 0; k < 8; ++k )
	{
		float a = 6.2831853 * float( k ) / 8.0;
		vec2 q = uv + vec2( cos( a ), sin( a ) ) * e * 2.5;
		float m = 0.3 + texture( fieldTex, q ).g;
		nbr += m * texture( physTex, q ).rg;
		nw += m;
	}
	nbr /= nw;

	// The body keeps its velocity longer than empty space.
	float inside = smoothstep( 0.3, 0.7, F.g );
	float keep = exp( -h * mix( 4.0, 1.5, inside ) );
	vec2 vel = mix( mix( nbr, P.rg, 0.35 ) * keep, vn, cflow * 0.6 ) * warm;
	vec2 acc = clamp( ( vel - P.rg ) / h, -6.0, 6.0 );

	// Damped spring (about 1.6 Hz, damping ratio 0.35) pushed against the
	// body's acceleration; semi-implicit Euler, velocity first.
	const float k = 101.0;
	float c = 2.0 * 0.35 * sqrt( k );
	vec2 sv = V.rg + ( -k * P.ba - c * V.rg - acc * 3.0 * inertia ) * h;
	vec2 D = clamp( P.ba + sv * h, -0.08, 0.08 );

	springOut = vec4( sv * warm, F.g, F.a );
	bodyOut = vec4( vel, D * warm );
}
