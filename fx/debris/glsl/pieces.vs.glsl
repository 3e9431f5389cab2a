#version 410 core
// The full-screen quad's two triangles only start the geometry stage, which
// places the boxes it needs itself; their corners are not used.
layout( location = 0 ) in vec4 vPosition;

void main()
{
	gl_Position = vPosition;
}
