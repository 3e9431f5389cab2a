void main()
{
	vec4 c = texture(inputTexture, i_uv);
	// Premultiplied throughout: colour never exceeds alpha.
	c.rgb = min(c.rgb * Gain, vec3(c.a));
	if (View > 0.5)
		c.rgb = vec3(c.a);
	if (Invert)
		c.rgb = vec3(c.a) - c.rgb;
	fragColor = c;
}
