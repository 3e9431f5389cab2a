// Small effects built on FXBase for the pipeline tests. One shader serves
// every check: the "Mode" parameter picks what the main pass shows (a
// framework texture or uniform), and the pre and state functions write values
// the tests can work out by hand.
#pragma once

#include <string>

#include "fx/FXBase.h"

namespace orutest {

// What the main pass draws for each "Mode" value.
enum ShowMode {
    kShowEchoFrames = 0,  // red of "echoTex0".."echoTex3"
    kShowEchoAges = 1,    // "echoAge"
    kShowState = 2,       // the current state texel
    kShowClocks = 3,      // main "beatClock", the pre's, the state's, "echoCount"
    kShowScaleGrid = 4,   // column parity of the main target, y / height, "resolution".x / 1920
    kShowMix = 5,         // input, mask, state and pre together
    kShowPreSizes = 6,    // pre texel: "resolution" and 1 / "preTexel" of the pre pass
    kShowStateSizes = 7,  // state texel: "resolution" and 1 / "stateTexel" of the state pass
};

// The state counts its draws in red and keeps the order of "stateIter" in
// green (each draw: g = 4 g + stateIter + 1, so three draws from a cleared
// pair give 27); blue holds "stateDt", alpha "beatClock".
inline const char* const kPipelineEffectFS = R"(
vec4 fxPre( vec2 uv )
{
	if( Mode > 5.5 )
		return vec4( resolution, 1.0 / preTexel );
	return vec4( beatClock, texture( inputTexture, uv * maxUV ).r, 0.0, 1.0 );
}

vec4 fxState( vec2 uv )
{
	if( Mode > 5.5 )
		return vec4( resolution, 1.0 / stateTexel );
	vec4 s = texture( stateTex, uv );
	return vec4( s.r + 1.0, s.g * 4.0 + float( stateIter + 1 ), stateDt, beatClock );
}

void main()
{
	vec2 c = vec2( 0.5 );
	if( Mode < 0.5 )
		fragColor = vec4( texture( echoTex0, c ).r, texture( echoTex1, c ).r, texture( echoTex2, c ).r,
		                  texture( echoTex3, c ).r );
	else if( Mode < 1.5 )
		fragColor = echoAge;
	else if( Mode < 2.5 )
		fragColor = texture( stateTex, c );
	else if( Mode < 3.5 )
		fragColor = vec4( beatClock, texture( preTex, c ).r, texture( stateTex, c ).a, float( echoCount ) );
	else if( Mode < 4.5 )
		fragColor = vec4( mod( floor( gl_FragCoord.x ), 2.0 ), gl_FragCoord.y / resolution.y, resolution.x / 1920.0, 1.0 );
	else if( Mode < 5.5 )
		fragColor = vec4( texture( inputTexture, i_uv ).r, texture( maskField, i_uv / maxUV ).r,
		                  texture( stateTex, c ).r / 64.0, texture( preTex, c ).g );
	else if( Mode < 6.5 )
		fragColor = texture( preTex, c );
	else
		fragColor = texture( stateTex, c );
}
)";

class PipelineEffect : public FXBase {
public:
    struct Options {
        bool pre = true;
        int fixedPreWidth = 0;
        int fixedPreHeight = 0;
        bool state = true;
        int stateIterations = 3;
        int history = 2;
    };
    PipelineEffect() : PipelineEffect(Options{}) {}
    explicit PipelineEffect(const Options& o) {
        AddParam(ffglqs::ParamRange::Create("Mode", 0.0f, {0.0f, 7.0f}));
        if (o.pre) EnablePre(0.5f, 1036800, o.fixedPreWidth, o.fixedPreHeight);
        if (o.state) EnableState(1.0f, o.stateIterations);
        if (o.history > 0) EnableHistory(o.history);
        FinishSetup(kPipelineEffectFS, false, 0, 0);
    }

    void set(const char* name, float value) { GetParam(std::string(name))->SetValue(value); }
    void show(ShowMode mode) { set("Mode", static_cast<float>(mode)); }
};

}  // namespace orutest
