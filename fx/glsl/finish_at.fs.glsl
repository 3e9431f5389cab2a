#version 410 core
// The finish's reads at the pixel, one texel per field texel: the mask
// field's coverage and wide blur and the body velocity, copied as they are
// (half floats in, half floats out), so one filtered read gives what two did.

uniform sampler2D maskField;  // r coverage, g soft, b wide blur, a luma
uniform sampler2D bodyField;  // rg body velocity, ba spring displacement

out vec4 at;

void main()
{
	ivec2 p = ivec2( gl_FragCoord.xy );
	vec4 m = texelFetch( maskField, p, 0 );
	at = vec4( m.r, m.b, texelFetch( bodyField, p, 0 ).rg );
}
