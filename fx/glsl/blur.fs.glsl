#version 410 core
// One axis of the mask field's two separable Gaussians: a 9-tap soft blur
// (sigma 2 texels) into g and a 15-tap wide blur at a 3-texel stride (sigma 12
// texels, bilinear taps) into b. The horizontal pass reads the mask r for
// both; the vertical pass carries g and b on. r and a pass through.

in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;           // one texel along the axis
uniform float passIndex;    // 0 horizontal, 1 vertical

void main()
{
	bool horizontal = passIndex < 0.5;
	vec4 c = texture( src, uv );

	float soft = 0.0;
	float softW = 0.0;
	for( int i = -4; i <= 4; ++i )
	{
		float w = exp( -float( i * i ) / 8.0 );
		vec4 t = texture( src, uv + dir * float( i ) );
		soft += w * ( horizontal ? t.r : t.g );
		softW += w;
	}

	float wide = 0.0;
	float wideW = 0.0;
	for( int i = -7; i <= 7; ++i )
	{
		float w = exp( -float( i * i ) / 32.0 );
		vec4 t = texture( src, uv + dir * float( i * 3 ) );
		wide += w * ( horizontal ? t.r : t.b );
		wideW += w;
	}

	fragColor = vec4( c.r, soft / softW, wide / wideW, c.a );
}
