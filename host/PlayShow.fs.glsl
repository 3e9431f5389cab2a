in vec2 uv;
out vec4 colour;
uniform sampler2D picture;
void main()
{
	// Straight colour as the host composites it over black: times its alpha.
	vec4 c = clamp(texture(picture, uv), 0.0, 1.0);
	colour = vec4(c.rgb * c.a, 1.0);
}
