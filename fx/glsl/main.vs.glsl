#version 410 core
// The main pass's quad, drawn whole, or as one instance per tile of the
// picture where a draw takes only the tiles of some kinds (those one version
// draws): those it does not take go outside the clip volume. Kind 8 is a
// tile where the motion reveal shows the source alone. Drawn whole it is the
// quickstart's quad exactly.

uniform vec2 maxUV;
uniform int fxTileTake;  // 0: the whole picture; else bit k set takes the tiles of kind k
uniform int fxTileColumns;
// Tile (x, y)'s marks are at (x + stride (y mod fold), y / fold) (InertiaTiles).
uniform int fxTileStride;
uniform int fxTileFold;
uniform vec2 fxTileStep;  // a tile's size in viewport units (0..1)
// 0: a tile is the quad's two triangles. Else it is a point this many pixels
// a side about the tile's centre, in a viewport of whole tiles: llvmpipe
// shades a square point that fills its bin as a whole tile, where two
// triangles meeting across it cost it about a tenth more.
uniform float fxTilePoint;
uniform sampler2D fxTileMarks;
uniform int fxTileReveal;  // 1: the tiles the marks' a rules out for the effect are kind 8
uniform sampler2D fxTileShade;  // per tile: r the finish's shadow varies, g it is whole (InertiaTiles)

layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;

out vec2 i_uv;
// The finish's shadow over a tile where it is one value: 0 none, 1 whole.
flat out float fxShade;
// The programs that share a picture's tiles meet on the same edges.
invariant gl_Position;

void main()
{
	if( fxTileTake == 0 )
	{
		gl_Position = vPosition;
		i_uv = vUV * maxUV;
		fxShade = 0.0;
		return;
	}
	ivec2 t = ivec2( gl_InstanceID % fxTileColumns, gl_InstanceID / fxTileColumns );
	// The kind: 1 a moving tile, plus 2 where the rim may show, plus 4 where
	// the finish needs the field's slopes, plus 16 where its shadow varies.
	ivec2 m = ivec2( t.x + fxTileStride * ( t.y % fxTileFold ), t.y / fxTileFold );
	vec4 mark = texelFetch( fxTileMarks, m, 0 );
	vec4 shade = texelFetch( fxTileShade, m, 0 );
	int kind = ( mark.r > 0.5 ? 1 : 0 ) + ( mark.g > 0.5 ? 2 : 0 ) + ( mark.b > 0.5 ? 4 : 0 ) + ( shade.r > 0.5 ? 16 : 0 );
	fxShade = shade.g > 0.5 ? 1.0 : 0.0;
	if( fxTileReveal == 1 && mark.a < 0.5 )
		kind = 8;
	bool taken = ( ( fxTileTake >> kind ) & 1 ) != 0;
	if( fxTilePoint > 0.0 )
	{
		vec2 c = ( vec2( t ) + 0.5 ) * fxTileStep;
		gl_Position = taken ? vec4( c * 2.0 - 1.0, 0.0, 1.0 ) : vec4( 2.0, 2.0, 2.0, 1.0 );
		gl_PointSize = fxTilePoint;
		i_uv = c * maxUV;
		return;
	}
	vec2 p = min( ( vec2( t ) + vUV ) * fxTileStep, 1.0 );
	gl_Position = taken ? vec4( p * 2.0 - 1.0, 0.0, 1.0 ) : vec4( 2.0, 2.0, 2.0, 1.0 );
	i_uv = p * maxUV;
}
