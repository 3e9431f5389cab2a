#version 410 core
// The effect's picture, upscaled by the target's filtering, as valid
// premultiplied colour: the output wherever no piece can show. Drawn over
// the whole viewport, or over the bins without pieces (tiles.gs.glsl), so
// the position comes from the fragment itself. Built twice: SAME_SIZE 1 for
// an effect the size of the viewport, where a plain fetch is cheaper than
// the filter on a software rasteriser.
uniform sampler2D fxTex;
uniform vec2 viewOrigin;  // the host viewport's corner, in window pixels
uniform vec2 viewSize;    // and its size
out vec4 fragColor;

void main()
{
#if SAME_SIZE
	// One texel per pixel: its own texel is what the filter would give.
	vec4 f = texelFetch( fxTex, ivec2( gl_FragCoord.xy - viewOrigin ), 0 );
#else
	vec4 f = texture( fxTex, ( gl_FragCoord.xy - viewOrigin ) / viewSize );
#endif
	float a = clamp( f.a, 0.0, 1.0 );
	fragColor = vec4( clamp( f.rgb, vec3( 0.0 ), vec3( a ) ), a );
}
