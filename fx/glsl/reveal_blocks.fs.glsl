#version 410 core
// The largest motion trail (the history's r) in each block of the history;
// a block past the edge counts only the texels that exist.

uniform sampler2D revealField;

out vec4 fragColor;

const int kBlock = 8;

void main()
{
	ivec2 size = textureSize( revealField, 0 );
	ivec2 b = ivec2( gl_FragCoord.xy ) * kBlock;
	ivec2 e = min( b + kBlock, size ) - 1;
	float m = 0.0;
	for( int y = b.y; y <= e.y; ++y )
		for( int x = b.x; x <= e.x; ++x )
			m = max( m, texelFetch( revealField, ivec2( x, y ), 0 ).r );
	fragColor = vec4( m, 0.0, 0.0, 1.0 );
}
