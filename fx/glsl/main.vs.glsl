#version 410 core
// The main pass's quad, drawn whole, or as one instance per tile of the
// picture where a draw takes only the tiles with (or without) a mark: those
// it does not take go outside the clip volume. Drawn whole it is the
// quickstart's quad exactly.

uniform vec2 maxUV;
uniform int fxTileTake;  // 0: the whole picture; 1: marked tiles; -1: the others
uniform int fxTileColumns;
uniform vec2 fxTileStep;  // a tile's size in picture units (0..1)
uniform sampler2D fxTileMarks;

layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;

out vec2 i_uv;
// The two programs that share a picture's tiles meet on the same edges.
invariant gl_Position;

void main()
{
	if( fxTileTake == 0 )
	{
		gl_Position = vPosition;
		i_uv = vUV * maxUV;
		return;
	}
	ivec2 t = ivec2( gl_InstanceID % fxTileColumns, gl_InstanceID / fxTileColumns );
	bool marked = texelFetch( fxTileMarks, t, 0 ).r > 0.5;
	vec2 p = min( ( vec2( t ) + vUV ) * fxTileStep, 1.0 );
	gl_Position = marked == ( fxTileTake > 0 ) ? vec4( p * 2.0 - 1.0, 0.0, 1.0 ) : vec4( 2.0, 2.0, 2.0, 1.0 );
	i_uv = p * maxUV;
}
