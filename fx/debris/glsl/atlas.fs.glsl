#version 410 core
// The atlas: 12 x 8 tiles of 32 x 32, slot i in column i mod 12, row i div 12
// from the bottom. In the frame a piece breaks off, its tile takes the effect
// picture over the piece's square (half side = its size, centred on it);
// every other tile is carried over from the front atlas.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;  // back members, just written
uniform sampler2D s2Tex;
uniform float aspect;

void main()
{
	vec2 t = floor( uv * vec2( ATLAS_COLUMNS, ATLAS_ROWS ) );
	ivec2 slot = ivec2( int( t.y ) * ATLAS_COLUMNS + int( t.x ), 0 );
	vec4 S2 = texelFetch( s2Tex, slot, 0 );
	if( S2.z < 0.5 )
	{
		fragColor = texelFetch( prevAtlas, ivec2( gl_FragCoord.xy ), 0 );
		return;
	}
	vec2 loc = fract( uv * vec2( ATLAS_COLUMNS, ATLAS_ROWS ) ) * 2.0 - 1.0;
	vec2 c = texelFetch( s0Tex, slot, 0 ).xy;
	fragColor = texture( fxTex, c + loc * S2.x * vec2( 1.0 / aspect, 1.0 ) );
}
