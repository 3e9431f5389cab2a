// The key light, from the upper left towards the viewer. Deliberately not
// normalised.
const vec3 KEY = vec3( -0.4472, 0.6202, 0.6202 );

float h21( vec2 p )
{
	p = fract( p * vec2( 123.34, 456.21 ) );
	p = p + dot( p, p + 45.32 );
	return fract( p.x * p.y );
}

// Straight colour from premultiplied, d where there is next to nothing.
vec3 unpm( vec4 c, vec3 d )
{
	return c.a > 1e-3 ? c.rgb / c.a : d;
}

// atan that gives 0 at the origin, where GLSL's is undefined.
float satan( float y, float x )
{
	return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x );
}
