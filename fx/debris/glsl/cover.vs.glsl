#version 410 core
// The CPU's cover of the bins (TileBoxes.h): squares drawn as points of the
// side given, and boxes drawn as triangles, whose side is not used.
layout( location = 0 ) in vec3 vCover;  // clip-space position, side in pixels

void main()
{
	gl_Position = vec4( vCover.xy, 0.0, 1.0 );
	gl_PointSize = vCover.z;
}
