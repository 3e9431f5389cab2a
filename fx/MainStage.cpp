#include "MainStage.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "OutputShaders.h"
#include "PassShaders.h"
#include "TextureUnits.h"

namespace fx {

namespace {

void setSamplerUnits(ffglex::FFGLShader& program) {
    if (!program.IsReady()) return;
    for (const SamplerUnit& s : kSamplerUnits) program.Set(s.name, static_cast<int>(s.unit));
}

// The picture, fields and clock every effect program reads.
void bindCommon(const MainFrame& f, ffglex::FFGLShader& p, UnitBindings& units) {
    units.bind(kUnitInput, f.input);
    p.Set("maxUV", f.maxU, f.maxV);
    p.Set("fxSourceUV", f.sourceU, f.sourceV);
    units.bind(kUnitMask, f.fields->mask().current().GetTextureID());
    p.Set("fieldTexel", f.fields->texelX(), f.fields->texelY());
    p.Set("beatClock", f.beatBefore);
    if (f.fields->hasMotion()) units.bind(kUnitMotion, f.fields->motion().current().GetTextureID());
    units.bind(kUnitBody, f.fields->body().current().GetTextureID());
}

// A pre or state program: the effect's vertex shader, and its text with the
// quickstart layer's uniform declarations in front, as for the main program.
bool compileEffectProgram(ffglex::FFGLShader& program, const ffglqs::Plugin& effect, const std::string& text) {
    if (!program.Compile(ffglqs::Plugin::VertexShaderText(), effect.BuildFragmentText(text))) return false;
    setSamplerUnits(program);
    return true;
}

void sendEffectUniforms(const MainFrame& f, ffglex::FFGLShader& p) {
    f.effect->SendDefaultUniforms(p);
    f.effect->SendParams(p);
}

}  // namespace

// The pre-pass.

void PreStage::configure(const PreSettings& s, std::string text) {
    settings_ = s;
    text_ = std::move(text);
}

bool PreStage::compile(const ffglqs::Plugin& effect) {
    return !settings_.enabled || compileEffectProgram(program_, effect, text_);
}

bool PreStage::ensureTargets(Size internal) {
    const PreTargetSize want =
        preSize(internal, settings_.scale, settings_.pixelBudget, settings_.fixedWidth, settings_.fixedHeight);
    if (want.size != size_ || !target_.IsAllocated() || target_.GetInternalFormat() != want.format) {
        target_.Release();
        size_ = target_.Initialise(want.size.w, want.size.h, want.format) ? want.size : Size{};
    }
    return size_.w > 0;
}

void PreStage::draw(const MainFrame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!ensureTargets(f.internal)) return;
    runPass(target_, f.hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
        sendEffectUniforms(f, p);
        p.Set("resolution", static_cast<float>(f.internal.w), static_cast<float>(f.internal.h));
        bindCommon(f, p, units);
        p.Set("preTexel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
    });
}

bool PreStage::bind(ffglex::FFGLShader& program, UnitBindings& units) const {
    if (!settings_.enabled || size_.w == 0) return false;
    units.bind(kUnitPre, target_.GetTextureID());
    program.Set("preTexel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
    return true;
}

void PreStage::release() {
    program_.FreeGLResources();
    target_.Release();
    size_ = Size{};
}

// The state.

void StateStage::configure(const StateSettings& s, std::string text) {
    settings_ = s;
    text_ = std::move(text);
}

bool StateStage::compile(const ffglqs::Plugin& effect) {
    return !settings_.enabled || compileEffectProgram(program_, effect, text_);
}

bool StateStage::ensureTargets(const Viewport& viewport) {
    const Size size = budgetedSize(viewport.w, viewport.h, settings_.scale);
    if (size == size_ && pair_.member[0].IsAllocated()) return false;
    size_ = pair_.reallocate(size, GL_RGBA16F) ? size : Size{};
    return size_.w > 0;
}

void StateStage::draw(const MainFrame& f, const PreStage& pre, const ffglex::FFGLScreenQuad& quad) {
    // 1. The pair at the budgeted size; a new pair starts from a reset.
    const bool reallocated = ensureTargets(f.viewport);
    // 2. Step and reset.
    if (reallocated || !clockSet_ || f.now < clock_ || f.now - clock_ > 1.0) {
        dt_ = 1.0f / 60.0f;
        if (size_.w > 0) {
            clearTarget(pair_.member[0], f.hostFramebuffer);
            clearTarget(pair_.member[1], f.hostFramebuffer);
        }
    } else {
        dt_ = static_cast<float>(std::clamp(f.now - clock_, 1.0 / 240.0, 1.0 / 15.0));
    }
    clock_ = f.now;
    clockSet_ = true;
    // 3-4.
    if (size_.w == 0) return;
    for (int n = 0; n < settings_.iterations; ++n) {
        runPass(pair_.next(), f.hostFramebuffer, program_, quad, [&](ffglex::FFGLShader& p, UnitBindings& units) {
            p.Set("stateIter", n);
            sendEffectUniforms(f, p);
            p.Set("resolution", static_cast<float>(f.viewport.w), static_cast<float>(f.viewport.h));
            bindCommon(f, p, units);
            bind(p, units);
            pre.bind(p, units);
        });
        pair_.flip();
    }
}

bool StateStage::bind(ffglex::FFGLShader& program, UnitBindings& units) const {
    if (!settings_.enabled || size_.w == 0) return false;
    units.bind(kUnitState, pair_.current().GetTextureID());
    program.Set("stateTexel", 1.0f / static_cast<float>(size_.w), 1.0f / static_cast<float>(size_.h));
    program.Set("stateDt", dt_);
    return true;
}

void StateStage::release() {
    program_.FreeGLResources();
    pair_.release();
    size_ = Size{};
    clockSet_ = false;
}

// The main pass and the copy.

void MainStage::assemble(const std::string& source, const AssemblyOptions& options, const std::string& switchDefine,
                         bool switchIsVolume) {
    genericInertia_ = options.genericInertia;
    switchIsVolume_ = switchIsVolume && !switchDefine.empty();
    fullVariant_ = (options.genericInertia ? kStepInertia : 0) |
                   (options.make3D ? kStep3D | kStepFinishSlopes | kStepFinishRim : 0) |
                   (options.motionReveal ? kStepReveal : 0) | (switchDefine.empty() ? 0 : kStepEffect);
    for (int v = 0; v < kMainVariants; ++v) {
        const bool inertia = (v & kStepInertia) != 0, field = (v & kStepInertiaField) != 0;
        const bool shade = (v & kStepFinishShade) != 0;
        if ((v & ~kStepInertiaField & ~kStepFinishShade & ~fullVariant_) != 0 || (field && !inertia)) continue;
        // The shadow from the marks: still tiles of the finish without the reveal.
        if (shade && (!(v & kStep3D) || inertia || (v & kStepReveal))) continue;
        if (v == fullVariant_ && !inertia) continue;  // the quickstart's own program
        // The outline's bits belong to the finish, and the rim needs the
        // slopes; a version without either is drawn only in tiles, and
        // without the slopes only in still tiles and without the volume look.
        const bool finish = (v & kStep3D) != 0, slopes = (v & kStepFinishSlopes) != 0,
                   rim = (v & kStepFinishRim) != 0;
        if (!finish && (slopes || rim)) continue;
        if (finish && ((rim && !slopes) || (inertia && !slopes) || tileVariant(v, slopes, rim) != v)) continue;
        AssemblyOptions lean = options;
        lean.genericInertia = inertia;
        if (inertia) lean.inertiaRead = field ? InertiaRead::Field : InertiaRead::Taps;
        lean.make3D = finish;
        lean.finishSlopes = slopes;
        lean.finishRim = rim;
        lean.finishShade = shade;
        lean.motionReveal = (v & kStepReveal) != 0;
        const bool leftOut = (fullVariant_ & ~v & kStepEffect) != 0;
        // Undisplaced, the volume look and the finish read the slopes at the
        // same coordinate.
        lean.slopesOnce = finish && slopes && !inertia && switchIsVolume_ && !leftOut;
        lean.finishFields = readsFinishFields(v);
        variantText_[v] = assembleMainProgram(source, lean, leftOut ? switchDefine : std::string());
    }
    finishFieldsOn_ = readsFinishFields(fullVariant_);
    sourceText_.clear();
    if (options.motionReveal) {
        AssemblyOptions sourceOnly = options;
        sourceOnly.sourceOnly = true;
        sourceText_ = assembleMainProgram(source, sourceOnly);
    }
    if (pre_.settings().enabled) pre_.configure(pre_.settings(), assemblePreProgram(source));
    if (state_.settings().enabled) state_.configure(state_.settings(), assembleStateProgram(source));
}

bool MainStage::readsFinishFields(int variant) const {
    return (variant & kStep3D) || (switchIsVolume_ && (variant & kStepEffect));
}

int MainStage::tileVariant(int variant, bool slopes, bool rim) const {
    if (!slopes) return variant & ~kStepFinishSlopes & ~kStepFinishRim & ~(switchIsVolume_ ? kStepEffect : 0);
    return rim ? variant : variant & ~kStepFinishRim;
}

const std::string& MainStage::variantText(int steps) const {
    static const std::string kNone;
    return steps < 0 || steps >= kMainVariants ? kNone : variantText_[steps];
}

bool MainStage::compile(const ffglqs::Plugin& effect, ffglex::FFGLShader& quickstartProgram) {
    setSamplerUnits(quickstartProgram);
    // Every program is compiled here, also those a parameter may call for
    // only later in the show (the scaled copy): a compile in the middle of a
    // show would hitch its frame.
    if (!state_.compile(effect) || !pre_.compile(effect)) return false;
    if (!copyProgram_.Compile(kPassVS, kCopyFS)) return false;
    copyProgram_.Set("src", 0);
    if (genericInertia_ && !tiles_.compile()) return false;
    if (finishFieldsOn_ && !finishFields_.compile()) return false;
    if (!sourceText_.empty() && !reveal_.compile(effect, sourceText_)) return false;
    // The versions draw whole or in tiles (main.vs.glsl).
    for (int v = 0; v < kMainVariants; ++v) {
        if (variantText_[v].empty()) continue;
        if (!variant_[v].Compile(kMainVS, effect.BuildFragmentText(variantText_[v]))) return false;
        setSamplerUnits(variant_[v]);
    }
    return true;
}

bool MainStage::ensureTargets(const MainFrame& f) {
    if (f.target || f.scale >= 0.999f) return false;
    if (copyProgram_.IsReady() && acquireSharedTarget(scaleTarget_, f.internal.w, f.internal.h)) {
        scaleTargetSize_ = f.internal;
        return true;
    }
    scaleTargetSize_ = Size{};
    return false;
}

void MainStage::drawPre(const MainFrame& f, const ffglex::FFGLScreenQuad& quad) {
    pre_.draw(f, quad);
    f.viewport.restore();
}

void MainStage::drawState(const MainFrame& f, const ffglex::FFGLScreenQuad& quad) {
    state_.draw(f, pre_, quad);
    f.viewport.restore();
}

void MainStage::draw(const MainFrame& f, const ffglex::FFGLScreenQuad& quad) {
    // 1. Where the main pass draws: the debris frame's target; else the
    // shared internal-size target when the picture is scaled, else straight
    // into the host's framebuffer.
    scaled_ = ensureTargets(f);
    ffglex::FFGLFBO* redirect = f.target ? f.target : scaled_ ? sharedTargetFBO(scaleTarget_) : nullptr;

    // The program leaves out the finishing steps that are off this frame (the
    // wrapper's own conditions); it then takes the uniforms the quickstart
    // layer gave its own program.
    const int variant = f.steps & (fullVariant_ | kStepInertiaField | kStepFinishShade);
    const bool full = variant == fullVariant_ && variantText_[variant].empty();
    ffglex::FFGLShader& shader = full ? *f.quickstartProgram : variant_[variant];

    // With the nine taps, the tiles where the wrapper would fade every
    // displacement to nothing draw with the same steps but no taps; the
    // tiles where the mask field is flat draw without the finish's slopes
    // (and the volume look), those where the rim cannot show without it.
    const int width = redirect ? redirect->GetWidth() : f.viewport.w;
    const int height = redirect ? redirect->GetHeight() : f.viewport.h;
    const float resX = static_cast<float>(redirect ? redirect->GetWidth() : f.resolution.w);
    const float resY = static_cast<float>(redirect ? redirect->GetHeight() : f.resolution.h);
    const bool taps = (variant & kStepInertia) && !(variant & kStepInertiaField);
    const bool lowPassed = (variant & kStepInertia) && (variant & kStepInertiaField);
    // The volume look alone saves less than the marks and draws cost.
    const bool splitFinish = tilesOn_.finish && (variant & kStep3D);
    // The low-passed field costs a pixel one read: its still tiles are worth
    // drawing apart only where the finish's tiles are drawn anyway (there
    // the volume look and the finish then share the slopes).
    const bool splitMoving = tilesOn_.moving && (taps || (lowPassed && splitFinish));
    // Where the reveal keeps none of the effect, the source alone: with
    // "Motion" exactly 1 the wrapper's mix takes the reveal's own value.
    const bool splitReveal =
        tilesOn_.reveal && (variant & kStepReveal) && f.motion == 1.0f && f.reveal != 0 && reveal_.isReady();
    // Still tiles whose shadow is one value take it from the marks, where
    // the shadow's two reads are a dear share of a lean finish.
    const bool splitShade = splitFinish && tilesOn_.shade && !(variant & kStepReveal);
    // The version of a tile of each kind: 1 moving, 2 the rim may show, 4
    // the field is not one value wherever the slopes read (or the volume
    // look would not give back its input there), 16 the shadow varies.
    // A flat tile is rarely a moving one: it draws with the slopes there.
    auto versionOf = [&](int kind) {
        int v = variant;
        const bool moving = splitMoving && (kind & 1);
        if (splitMoving && !moving) v &= ~(kStepInertia | kStepInertiaField);
        if (splitFinish) v = tileVariant(v, moving || (kind & 6) != 0, (kind & 2) != 0);
        if (splitShade && !(kind & 16) && !(v & (kStepInertia | kStepInertiaField))) v |= kStepFinishShade;
        return v;
    };
    auto isQuickstart = [&](int v) { return v == fullVariant_ && variantText_[v].empty(); };
    auto programOf = [&](int v) -> ffglex::FFGLShader& { return isQuickstart(v) ? *f.quickstartProgram : variant_[v]; };
    // The kinds the marks can hold (8 is the reveal's source tile, drawn apart).
    constexpr int kKinds = 24;
    auto drawn = [&](int kind) {
        return !(kind & 8) && (splitMoving || !(kind & 1)) && (splitFinish || (kind & 6) == 6) &&
               (splitShade || (kind & 16));
    };
    bool split = splitMoving || splitFinish || splitReveal;
    for (int kind = 0; split && kind < kKinds; ++kind) split = !drawn(kind) || programOf(versionOf(kind)).IsReady();
    const GLuint body = f.fields->body().current().GetTextureID();
    TileFrame marks;
    marks.bodyField = body;
    marks.width = width;
    marks.height = height;
    marks.aspectYX = resY / resX;
    // The low-passed field moves a pixel as its nearest texels' taps would.
    if (taps || lowPassed) marks.inertia = f.inertia;
    marks.lowPassed = lowPassed;
    if (lowPassed) marks.inertiaField = f.fields->inertia().GetTextureID();
    marks.field = f.fields->size();
    marks.splitMoving = splitMoving;
    marks.finish = splitFinish;
    marks.maskField = f.fields->mask().current().GetTextureID();
    marks.studio3D = (variant & kStep3D) ? f.studio3D : 0.0f;
    marks.volume = switchIsVolume_ && (variant & kStepEffect);
    marks.shade = splitShade;
    const bool sourceTiles = split && splitReveal && reveal_.summarise(f.hostFramebuffer, f.reveal, f.revealSize, quad);
    if (sourceTiles) {
        marks.revealBlocks = reveal_.blocks();
        marks.revealSize = f.revealSize;
        marks.revealBlock = RevealTiles::kBlock;
    }
    split = split && (splitMoving || splitFinish || sourceTiles) && tiles_.mark(f.hostFramebuffer, marks, quad);
    drew_.reveal = split && sourceTiles;
    drew_.moving = split && splitMoving;
    drew_.finish = split && splitFinish;
    drew_.shade = split && splitShade;
    drew_.points = split && tilesOn_.points && tiles_.drawsPoints();

    // The fields the finish and the volume look read, at field size.
    float finishMap[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const bool finishFields = readsFinishFields(variant) && finishFieldsOn_ &&
                              finishFields_.draw(f.hostFramebuffer, marks.maskField, body, f.fields->size(), quad);
    if (finishFields) finishFields_.map(finishMap);

    // Every render call clears the shared target before drawing: other
    // instances use it too.
    if (redirect) clearTarget(*redirect, f.hostFramebuffer);
    ffglex::ScopedFBOBinding fbo(redirect ? redirect->GetGLID() : f.hostFramebuffer, f.hostFramebuffer);
    if (redirect)
        glViewport(0, 0, redirect->GetWidth(), redirect->GetHeight());
    else if (split || finishFields)
        f.viewport.restore();
    UnitBindings units;

    // 2. The fields and pictures every version reads, and the per-frame
    // values on top of what the quickstart layer uploaded.
    units.bind(kUnitInput, f.input);
    units.bind(kUnitMask, f.fields->mask().current().GetTextureID());
    if (f.fields->hasMotion()) units.bind(kUnitMotion, f.fields->motion().current().GetTextureID());
    units.bind(kUnitBody, body);
    if (genericInertia_ && f.inertiaPre) units.bind(kUnitInertia, f.fields->inertia().GetTextureID());
    if (split) {
        units.bind(kUnitTileMarks, tiles_.marks());
        units.bind(kUnitTileShade, tiles_.shade());
    }
    if (f.reveal) units.bind(kUnitReveal, f.reveal);
    if (finishFields) {
        units.bind(kUnitFinishAt, finishFields_.at());
        units.bind(kUnitFinishSlopes, finishFields_.slopes());
        units.bind(kUnitFinishMore, finishFields_.more());
    }
    const bool echoes = f.echoes->ready();
    float ages[EchoStage::kSlots] = {0, 0, 0, 0};
    if (echoes) f.echoes->bindNewest(units, f.now, ages);
    // i_uv from the window position (main_wrapper.glsl): maxUV per viewport
    // size, from the viewport's corner.
    const float originX = redirect ? 0.0f : static_cast<float>(f.viewport.x);
    const float originY = redirect ? 0.0f : static_cast<float>(f.viewport.y);
    const float mapX = f.maxU / static_cast<float>(width), mapY = f.maxV / static_cast<float>(height);

    // 3. One draw of the whole picture, or one for each kind of tile.
    auto draw = [&](ffglex::FFGLShader& program, bool quickstartOwn, int take) {
        if (!quickstartOwn) sendEffectUniforms(f, program);
        ffglex::ScopedShaderBinding bound(program.GetGLID());
        program.Set("maxUV", f.maxU, f.maxV);
        program.Set("fxSourceUV", f.sourceU, f.sourceV);
        program.Set("fxPixelMap", mapX, mapY, -originX * mapX, -originY * mapY);
        program.Set("fieldTexel", f.fields->texelX(), f.fields->texelY());
        if (finishFields) program.Set("finishMap", finishMap[0], finishMap[1], finishMap[2], finishMap[3]);
        if (redirect) program.Set("resolution", resX, resY);
        program.Set("beatClock", f.beat);
        if (genericInertia_) program.Set("fxInertiaPre", f.inertiaPre ? 1.0f : 0.0f);
        if (echoes) {
            program.Set("echoAge", ages[0], ages[1], ages[2], ages[3]);
            program.Set("echoCount", f.echoes->count());
        }
        state_.bind(program, units);
        pre_.bind(program, units);
        program.Set("fxTileTake", take);
        if (take > 0) {
            program.Set("fxTileColumns", tiles_.grid().w);
            program.Set("fxTileStride", tiles_.fold().w);
            program.Set("fxTileFold", tiles_.fold().h);
            // As points, a tile is one of the whole-tile viewport's.
            if (drew_.points)
                program.Set("fxTileStep", 1.0f / static_cast<float>(tiles_.grid().w),
                            1.0f / static_cast<float>(tiles_.grid().h));
            else
                program.Set("fxTileStep", tiles_.stepX(), tiles_.stepY());
            program.Set("fxTilePoint", drew_.points ? static_cast<float>(InertiaTiles::kTilePixels) : 0.0f);
            program.Set("fxTileReveal", sourceTiles ? 1 : 0);
        }
        f.hooks->beforeMainDraw();
        if (take == 0)
            quad.Draw();
        else if (drew_.points)
            quad.DrawPoints(tiles_.count());
        else
            quad.DrawInstances(tiles_.count());
        f.hooks->afterMainDraw();
    };
    if (split) {
        // One draw per version, of every kind it draws: each draw costs the
        // vertex work of every tile.
        int takes[kMainVariants] = {};
        for (int kind = 0; kind < kKinds; ++kind)
            if (drawn(kind)) takes[versionOf(kind)] |= 1 << kind;
        // The warm-up's fields give few kinds: there each version takes
        // every tile, as some frame of a show will have it draw some.
        if (warmEveryTile_)
            for (int& take : takes)
                if (take) take = 0xff00ff;
        std::optional<ScopedTilePoints> points;
        if (drew_.points)
            points.emplace(redirect ? 0 : f.viewport.x, redirect ? 0 : f.viewport.y, width, height, tiles_.grid());
        for (int v = 0; v < kMainVariants; ++v)
            if (takes[v]) draw(programOf(v), isQuickstart(v), takes[v]);
        if (sourceTiles) draw(reveal_.sourceProgram(), false, 1 << 8);
    } else {
        draw(shader, full, 0);
    }
    if (redirect) f.viewport.restore();
}

void MainStage::drawCopy(const MainFrame& f, const ffglex::FFGLScreenQuad& quad) {
    if (!scaled_) return;
    ffglex::FFGLFBO* source = sharedTargetFBO(scaleTarget_);
    if (!source) return;
    f.viewport.restore();
    ffglex::ScopedShaderBinding program(copyProgram_.GetGLID());
    UnitBindings units;
    units.bind(0, source->GetTextureID());
    quad.Draw();
}

std::vector<Size> MainStage::warmSizes(const std::vector<Size>& pictures) {
    const int kTile = InertiaTiles::kTilePixels;
    const int kThree = 3 * kTile - kTile / 2;
    std::vector<Size> sizes{Size{kThree, kThree}};
    for (const Size& p : pictures) {
        const Size grid{(p.w + kTile - 1) / kTile, (p.h + kTile - 1) / kTile};
        const Size stand{WarmUp::powerOfTwo(grid.w) ? kTile : kThree, WarmUp::powerOfTwo(grid.h) ? kTile : kThree};
        if (std::find(sizes.begin(), sizes.end(), stand) == sizes.end()) sizes.push_back(stand);
    }
    return sizes;
}

bool MainStage::warm(WarmUp& kit, const MainFrame& frame, const std::vector<Size>& pictures,
                     const ffglex::FFGLScreenQuad& quad) {
    if ((pre_.settings().enabled && !pre_.program().IsReady()) ||
        (state_.settings().enabled && !state_.program().IsReady()) || !copyProgram_.IsReady() ||
        (!sourceText_.empty() && !reveal_.isReady()) ||
        (genericInertia_ && !tiles_.isReady()) || (finishFieldsOn_ && !finishFields_.isReady()) ||
        !frame.quickstartProgram->IsReady())
        return false;
    for (int v = 0; v < kMainVariants; ++v)
        if (!variantText_[v].empty() && !variant_[v].IsReady()) return false;

    if (!kit.drawing()) return true;
    MainStage scratch;
    scratch.pre_.configure(pre_.settings(), pre_.text());
    scratch.state_.configure(state_.settings(), state_.text());
    scratch.genericInertia_ = genericInertia_;
    scratch.fullVariant_ = fullVariant_;
    scratch.tilesOn_ = tilesOn_;
    // Each version is drawn as itself: no tile marks choose for it.
    scratch.tilesOn_.finish = false;
    scratch.switchIsVolume_ = switchIsVolume_;
    scratch.finishFieldsOn_ = finishFieldsOn_;
    for (int v = 0; v < kMainVariants; ++v) scratch.variantText_[v] = variantText_[v];
    scratch.sourceText_ = sourceText_;
    // A frame drawn into a stand-in for the host's framebuffer of each format.
    auto intoEachHostFormat = [&](const MainFrame& f) {
        for (GLenum out : kit.hostFormats()) {
            ffglex::FFGLFBO* host = kit.target(out);
            if (!host) continue;
            MainFrame h = f;
            h.hostFramebuffer = host->GetGLID();
            scratch.draw(h, quad);
        }
    };
    if (scratch.compile(*frame.effect, *frame.quickstartProgram)) {
        MainFrame f = frame;
        f.hostFramebuffer = kit.hostFramebuffer();
        f.viewport = kit.viewport();
        f.resolution = kit.size();
        f.internal = kit.size();
        f.target = nullptr;
        // The versions that read the inertia tiles draw at each of these;
        // into the host's framebuffer the picture is cut to the kit's target,
        // into the internal target it is drawn whole.
        const std::vector<Size> tileSizes = warmSizes(pictures);
        for (GLenum format : kit.inputFormats()) {
            const ffglex::FFGLFBO* input = kit.picture(format);
            if (!input) continue;
            f.input = input->GetTextureID();
            f.scale = 1.0f;
            f.viewport = kit.viewport();
            f.resolution = kit.size();
            f.internal = kit.size();
            if (pre_.settings().enabled) scratch.drawPre(f, quad);
            if (state_.settings().enabled) scratch.drawState(f, quad);
            for (size_t t = 0; t < tileSizes.size(); ++t) {
                const Size size = tileSizes[t];
                for (int v = 0; v < kMainVariants; ++v) {
                    if (variantText_[v].empty() && v != fullVariant_) continue;
                    const bool tiled = (v & kStepInertia) && !(v & kStepInertiaField) && tilesOn_.moving;
                    if (t > 0 && !tiled) continue;
                    f.steps = v;
                    f.inertiaPre = (v & kStepInertiaField) != 0;
                    f.viewport = Viewport{0, 0, size.w, size.h};
                    f.resolution = size;
                    intoEachHostFormat(f);
                    // Scaled: the shared internal target, RGBA8 as a debris frame's.
                    MainFrame scaled = f;
                    scaled.scale = 0.5f;
                    scaled.internal = tiled ? size : kit.size();
                    scratch.draw(scaled, quad);
                }
            }
            f.viewport = kit.viewport();
            f.resolution = kit.size();
            f.internal = kit.size();
        }
        // At the tile counts of the frames: the marks of a frame with the 3D
        // finish, which also sort by it, with the taps and with the
        // low-passed field; and the reveal's marks and the source program
        // from each input format (the kit's history is empty, so every tile
        // shows the source).
        for (const Size& size : tileSizes) {
            f.viewport = Viewport{0, 0, size.w, size.h};
            f.resolution = size;
            f.scale = 1.0f;
            if (fullVariant_ & kStep3D) {
                // Every version over every tile: with the reveal and the
                // switched part on and off, and without the reveal with the
                // shadow from the marks and without.
                scratch.tilesOn_.finish = true;
                scratch.warmEveryTile_ = true;
                for (const int off : {0, kStepReveal, kStepEffect, kStepReveal | kStepEffect}) {
                    if ((off & ~fullVariant_) != 0) continue;
                    const int steps = fullVariant_ & ~off;
                    for (const bool shade : {false, true}) {
                        if (shade && (!tilesOn_.shade || (steps & kStepReveal))) continue;
                        scratch.tilesOn_.shade = shade;
                        for (const bool lowPassed : {false, true}) {
                            if (lowPassed && !genericInertia_) continue;
                            f.steps = steps | (lowPassed ? kStepInertiaField : 0);
                            f.inertiaPre = lowPassed;
                            intoEachHostFormat(f);
                        }
                    }
                }
                scratch.tilesOn_.finish = false;
                scratch.tilesOn_.shade = tilesOn_.shade;
                scratch.warmEveryTile_ = false;
            }
            if (!sourceText_.empty() && f.reveal) {
                f.steps = fullVariant_;
                f.inertiaPre = false;
                f.motion = 1.0f;
                for (GLenum format : kit.inputFormats()) {
                    const ffglex::FFGLFBO* input = kit.picture(format);
                    if (!input) continue;
                    f.input = input->GetTextureID();
                    intoEachHostFormat(f);
                }
                f.motion = 0.0f;
            }
        }
        f.viewport = kit.viewport();
        f.resolution = kit.size();
        // The copy of a scaled picture, into each host format.
        f.steps = fullVariant_;
        f.inertiaPre = false;
        f.scale = 0.5f;
        for (GLenum out : kit.hostFormats()) {
            ffglex::FFGLFBO* host = kit.target(out);
            if (!host) continue;
            f.hostFramebuffer = host->GetGLID();
            scratch.draw(f, quad);
            scratch.drawCopy(f, quad);
        }
    }
    scratch.release();
    kit.restoreViewport();
    return true;
}

void MainStage::release() {
    pre_.release();
    state_.release();
    tiles_.release();
    reveal_.release();
    finishFields_.release();
    copyProgram_.FreeGLResources();
    for (ffglex::FFGLShader& p : variant_) p.FreeGLResources();
    releaseSharedTarget(scaleTarget_);
    scaleTargetSize_ = Size{};
    scaled_ = false;
}

}  // namespace fx
