#version 410 core
// The effect's picture, upscaled by the target's filtering, as valid
// premultiplied colour: the output wherever no piece can show.
uniform sampler2D fxTex;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec4 f = texture( fxTex, uv );
	float a = clamp( f.a, 0.0, 1.0 );
	fragColor = vec4( clamp( f.rgb, vec3( 0.0 ), vec3( a ) ), a );
}
