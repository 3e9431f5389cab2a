#include "TileBoxes.h"

#include <algorithm>

#include "ffgl/ffglex/Scoped.h"

namespace fx {

namespace {

bool used(const std::vector<float>& bins, int across, int x, int y, bool emptyBins) {
    const float* b = &bins[static_cast<size_t>(y * across + x) * 4];
    return (b[0] != 0.0f || b[1] != 0.0f || b[2] != 0.0f || b[3] != 0.0f) != emptyBins;
}

bool sameRows(const std::vector<float>& bins, int across, int y, int z, bool emptyBins) {
    for (int x = 0; x < across; ++x)
        if (used(bins, across, x, y, emptyBins) != used(bins, across, x, z, emptyBins)) return false;
    return true;
}

}  // namespace

void appendTileBoxes(const std::vector<float>& bins, int across, int firstRow, int endRow, bool emptyBins,
                     float binFracX, float binFracY, std::vector<GLfloat>& out) {
    const int up = static_cast<int>(bins.size() / 4) / std::max(across, 1);
    endRow = std::min(endRow, up);
    auto corner = [&](int x, int y) {
        out.push_back(std::min(static_cast<float>(x) / static_cast<float>(across) / binFracX, 1.0f) * 2.0f - 1.0f);
        out.push_back(std::min(static_cast<float>(y) / static_cast<float>(up) / binFracY, 1.0f) * 2.0f - 1.0f);
    };
    auto box = [&](int x0, int x1, int y0, int y1) {
        corner(x0, y0);
        corner(x1, y0);
        corner(x0, y1);
        corner(x0, y1);
        corner(x1, y0);
        corner(x1, y1);
    };
    for (int y = firstRow; y < endRow;) {
        int yEnd = y + 1;
        while (yEnd < endRow && sameRows(bins, across, y, yEnd, emptyBins)) ++yEnd;
        int start = -1;
        for (int x = 0; x <= across; ++x) {
            const bool on = x < across && used(bins, across, x, y, emptyBins);
            if (on && start < 0) start = x;
            if (!on && start >= 0) {
                box(start, x, y, yEnd);
                start = -1;
            }
        }
        y = yEnd;
    }
}

bool BoxMesh::upload(const std::vector<GLfloat>& xy) {
    if (!vao_) {
        owner_ = ffglex::currentContext();
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        if (!vao_ || !vbo_) {
            release();
            return false;
        }
        ffglex::ScopedVAOBinding vao(vao_);
        ffglex::ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
    }
    const auto bytes = static_cast<GLsizeiptr>(xy.size() * sizeof(GLfloat));
    ffglex::ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_);
    if (bytes > capacity_) {
        // Grown with room to spare, so that a busier frame seldom grows it.
        capacity_ = std::max<GLsizeiptr>(bytes * 2, 4096);
        glBufferData(GL_ARRAY_BUFFER, capacity_, nullptr, GL_STREAM_DRAW);
    }
    if (bytes > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, xy.data());
    return true;
}

void BoxMesh::draw(int first, int count) const {
    if (!vao_ || count <= 0) return;
    ffglex::ScopedVAOBinding vao(vao_);
    glDrawArrays(GL_TRIANGLES, first, count);
}

void BoxMesh::release() {
    if (vbo_ || vao_) {
        ffglex::deleteOnContext(owner_, [vbo = vbo_, vao = vao_] {
            if (vbo) glDeleteBuffers(1, &vbo);
            if (vao) glDeleteVertexArrays(1, &vao);
        });
    }
    owner_ = 0;
    vbo_ = 0;
    vao_ = 0;
    capacity_ = 0;
}

}  // namespace fx
