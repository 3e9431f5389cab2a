#version 410 core
uniform sampler2D inputTexture;
uniform vec2 maxUV;
in vec2 uv;
out vec4 fragColor;

// The used part of the input stretched over the whole echo slot, so slots are
// read with plain 0..1 coordinates.
void main()
{
	fragColor = texture( inputTexture, uv * maxUV );
}
