#version 410 core
// The full-screen quad of every framework pass: position through, uv 0..1
// with (0, 0) at the bottom left.

layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;

out vec2 uv;

void main()
{
	gl_Position = vPosition;
	uv = vUV;
}
