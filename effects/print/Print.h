// Oru Print: the effect.
#pragma once

#include "ffgl/ffglqs/Plugin.h"

class Print : public ffglqs::Effect {
public:
    Print();

protected:
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
};
