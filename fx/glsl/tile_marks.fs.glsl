#version 410 core
// One texel per tile of the main pass: 1 where the wrapper's nine inertia
// taps can reach a displacement it does not fade to nothing, else 0. A tile
// reads every body-field texel its taps' bilinear footprints can touch, with
// one texel to spare for the filter's rounding.

uniform sampler2D physField;  // ba: the spring displacement, at field size
uniform vec2 tileStep;        // a tile's size in picture units (0..1)
uniform vec2 reach;           // the taps' reach from a pixel, in picture units
uniform float rest;           // the length below which the wrapper moves nothing

out vec4 fragColor;

void main()
{
	vec2 t = floor( gl_FragCoord.xy );
	vec2 lo = clamp( t * tileStep - reach, 0.0, 1.0 );
	vec2 hi = clamp( ( t + 1.0 ) * tileStep + reach, 0.0, 1.0 );
	ivec2 size = textureSize( physField, 0 );
	ivec2 a = clamp( ivec2( floor( lo * vec2( size ) - 0.5 ) ) - 1, ivec2( 0 ), size - 1 );
	ivec2 b = clamp( ivec2( floor( hi * vec2( size ) - 0.5 ) ) + 2, ivec2( 0 ), size - 1 );
	// A length that is not a number never counts as at rest.
	bool still = true;
	for( int y = a.y; y <= b.y; ++y )
		for( int x = a.x; x <= b.x; ++x )
			still = still && length( texelFetch( physField, ivec2( x, y ), 0 ).ba ) < rest;
	fragColor = vec4( still ? 0.0 : 1.0 );
}
