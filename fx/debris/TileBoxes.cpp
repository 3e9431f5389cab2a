/*
 * Turns a table of bins into vertices that cover either the used or the empty ones, and draws
 * them. Each add() builds a pyramid over the whole bins, walks it from the top to emit the largest
 * squares it can, then adds boxes for the bins the output's edge cuts. Points and triangles grow
 * in two lists shared by the runs, so run() gives final indices only after the last add(). The
 * mesh uploads both lists back to back and draws one run at a time.
 */
#include "TileBoxes.h"

#include <algorithm>

#include "ffgl/ffglex/Scoped.h"

namespace fx {

namespace {

// A bin is used when one of its four floats is not zero; comparing that with emptyBins flips the
// answer, so one test serves both covers.
bool used(const std::vector<float>& bins, int across, int x, int y, bool emptyBins) {
    const float* b = &bins[static_cast<size_t>(y * across + x) * 4];
    return (b[0] != 0.0f || b[1] != 0.0f || b[2] != 0.0f || b[3] != 0.0f) != emptyBins;
}

}  // namespace

void TileCover::clear() {
    points_.clear();
    triangles_.clear();
    runs_.clear();
}

void TileCover::square(const BinGrid& grid, int level, int x, int y) {
    const size_t k = static_cast<size_t>(level);
    if (levels_[levelStart_[k] + static_cast<size_t>(y * levelAcross_[k] + x)]) {
        const int side = grid.binSize << level;
        // The square's centre in clip space. With side 16, x = 1 and width 64 the centre is pixel
        // 24: (32 + 16) / 64 - 1 = -0.25.
        points_.push_back(static_cast<float>(x * side * 2 + side) / static_cast<float>(grid.width) - 1.0f);
        points_.push_back(static_cast<float>(y * side * 2 + side) / static_cast<float>(grid.height) - 1.0f);
        points_.push_back(static_cast<float>(side));
        return;
    }
    if (level == 0) return;
    // Level sizes are rounded up, so the last parent may lack children: 5 bins have 3 parents, the
    // third with one column below it. The bounds test skips the rest.
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            if (x * 2 + dx < levelAcross_[k - 1] && y * 2 + dy < levelUp_[k - 1])
                square(grid, level - 1, x * 2 + dx, y * 2 + dy);
}

void TileCover::box(const BinGrid& grid, int x0, int x1, int y0, int y1) {
    // Clip space, cut at the output's edge.
    auto at = [&](int bin, int pixels) {
        // The cap matters for the last bin only: with 8-pixel bins on 1084 pixels, edge 136 lies
        // at 1088 and is pulled back to clip 1.
        return std::min(static_cast<float>(bin * grid.binSize) / static_cast<float>(pixels), 1.0f) * 2.0f - 1.0f;
    };
    auto corner = [&](int x, int y) {
        triangles_.push_back(at(x, grid.width));
        triangles_.push_back(at(y, grid.height));
        triangles_.push_back(0.0f);
    };
    corner(x0, y0);
    corner(x1, y0);
    corner(x0, y1);
    corner(x0, y1);
    corner(x1, y0);
    corner(x1, y1);
}

int TileCover::add(const std::vector<float>& bins, const BinGrid& grid, int firstRow, int endRow, bool emptyBins) {
    CoverRun run;
    run.firstPoint = static_cast<int>(points_.size() / 3);
    run.firstVertex = static_cast<int>(triangles_.size() / 3);
    const int across = grid.across;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, grid.up);
    // Bins wholly inside the output, unless the driver's points are too
    // small for one.
    const bool squares = grid.maxSide >= grid.binSize;
    // Rounded down, so a bin the edge cuts is left out. With 0 here the pyramid stays empty and
    // the row loop at the end covers the bins with boxes.
    const int wholeAcross = squares ? std::min(grid.width / grid.binSize, across) : 0;
    const int wholeUp = squares ? std::min(grid.height / grid.binSize, grid.up) : 0;

    // The pyramid: level 0 the whole bins to cover, level k + 1 set where
    // all four below are.
    int top = 0;
    while (top < 8 && (grid.binSize << (top + 1)) <= grid.maxSide) ++top;
    // top is the highest level whose square a point may still draw: bins of 8 with maxSide 64 give
    // 3, as 8 << 3 is 64.
    levelStart_.assign(static_cast<size_t>(top + 1), 0);
    levelAcross_.assign(static_cast<size_t>(top + 1), 0);
    levelUp_.assign(static_cast<size_t>(top + 1), 0);
    size_t total = 0;
    for (int k = 0; k <= top; ++k) {
        levelStart_[static_cast<size_t>(k)] = total;
        // Rounded up to keep a parent over a partial group: 5 bins give 3, 2, then 1. Such a
        // parent is never set, but square() goes through it to reach the bins below.
        levelAcross_[static_cast<size_t>(k)] = (wholeAcross + (1 << k) - 1) >> k;
        levelUp_[static_cast<size_t>(k)] = (wholeUp + (1 << k) - 1) >> k;
        total += static_cast<size_t>(levelAcross_[static_cast<size_t>(k)] * levelUp_[static_cast<size_t>(k)]);
    }
    levels_.assign(total, 0);
    // Bins of rows outside the range stay 0, so no larger square can reach into rows that were not
    // asked for.
    for (int y = firstRow; y < std::min(endRow, wholeUp); ++y)
        for (int x = 0; x < wholeAcross; ++x)
            levels_[static_cast<size_t>(y * wholeAcross + x)] = used(bins, across, x, y, emptyBins) ? 1 : 0;
    for (int k = 1; k <= top; ++k) {
        const size_t kk = static_cast<size_t>(k);
        const int belowAcross = levelAcross_[kk - 1], belowUp = levelUp_[kk - 1];
        const unsigned char* below = &levels_[levelStart_[kk - 1]];
        for (int y = 0; y < levelUp_[kk]; ++y)
            for (int x = 0; x < levelAcross_[kk]; ++x) {
                bool all = x * 2 + 1 < belowAcross && y * 2 + 1 < belowUp;
                for (int d = 0; all && d < 4; ++d)
                    all = below[(y * 2 + d / 2) * belowAcross + x * 2 + d % 2] != 0;
                levels_[levelStart_[kk] + static_cast<size_t>(y * levelAcross_[kk] + x)] = all ? 1 : 0;
            }
    }
    for (int y = 0; y < levelUp_[static_cast<size_t>(top)]; ++y)
        for (int x = 0; x < levelAcross_[static_cast<size_t>(top)]; ++x) square(grid, top, x, y);

    // The bins the edge cuts: runs down the last column, then along the
    // last row.
    for (int x = wholeAcross; x < across; ++x) {
        int start = -1;
        // One step past the last row, where `on` is false, closes a run still open: rows 3 to 5
        // give a box from 3 to 6.
        for (int y = firstRow; y <= std::min(endRow, wholeUp); ++y) {
            const bool on = y < std::min(endRow, wholeUp) && used(bins, across, x, y, emptyBins);
            if (on && start < 0) start = y;
            if (!on && start >= 0) {
                box(grid, x, x + 1, start, y);
                start = -1;
            }
        }
    }
    // These rows run the full width, corner bin included; the column loop above stops short of
    // them, so no bin is covered twice.
    for (int y = std::max(firstRow, wholeUp); y < endRow; ++y) {
        int start = -1;
        for (int x = 0; x <= across; ++x) {
            const bool on = x < across && used(bins, across, x, y, emptyBins);
            if (on && start < 0) start = x;
            if (!on && start >= 0) {
                box(grid, start, x, y, y + 1);
                start = -1;
            }
        }
    }

    run.points = static_cast<int>(points_.size() / 3) - run.firstPoint;
    run.vertices = static_cast<int>(triangles_.size() / 3) - run.firstVertex;
    runs_.push_back(run);
    return static_cast<int>(runs_.size()) - 1;
}

CoverRun TileCover::run(int k) const {
    CoverRun r = runs_[static_cast<size_t>(k)];
    // Triangles follow the points of all runs in the buffer: with 10 points in total, vertex 6
    // becomes 16.
    r.firstVertex += static_cast<int>(points_.size() / 3);
    return r;
}

bool BoxMesh::upload(const TileCover& cover) {
    if (!vao_.valid()) {
        if (!vao_.create() || !vbo_.allocate(GL_ARRAY_BUFFER, 0, nullptr, GL_STREAM_DRAW)) {
            release();
            return false;
        }
        ffglex::ScopedVAOBinding vao(vao_.id());
        ffglex::ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_.id());
        glEnableVertexAttribArray(0);
        // Set once, as the vertex array remembers the buffer's name and layout. Later uploads rely
        // on vbo_ keeping that name when its storage grows.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(GLfloat), nullptr);
    }
    const auto pointBytes = static_cast<GLsizeiptr>(cover.points().size() * sizeof(GLfloat));
    const auto triangleBytes = static_cast<GLsizeiptr>(cover.triangles().size() * sizeof(GLfloat));
    const GLsizeiptr bytes = pointBytes + triangleBytes;
    // Grown with room to spare, so that a busier frame seldom grows it.
    if (bytes > vbo_.bytes()) vbo_.store(GL_ARRAY_BUFFER, std::max<GLsizeiptr>(bytes * 2, 4096), nullptr, GL_STREAM_DRAW);
    ffglex::ScopedBufferBinding vbo(GL_ARRAY_BUFFER, vbo_.id());
    // Points at offset 0 and triangles straight after them is the layout that run() counts on.
    if (pointBytes > 0) glBufferSubData(GL_ARRAY_BUFFER, 0, pointBytes, cover.points().data());
    if (triangleBytes > 0) glBufferSubData(GL_ARRAY_BUFFER, pointBytes, triangleBytes, cover.triangles().data());
    return true;
}

void BoxMesh::draw(const CoverRun& run) const {
    if (!vao_.valid() || (run.points <= 0 && run.vertices <= 0)) return;
    ffglex::ScopedVAOBinding vao(vao_.id());
    if (run.points > 0) {
        // Lets the vertex stage set the point size, for this draw only.
        ffglex::ScopedProgramPointSize sized;
        glDrawArrays(GL_POINTS, run.firstPoint, run.points);
    }
    if (run.vertices > 0) glDrawArrays(GL_TRIANGLES, run.firstVertex, run.vertices);
}

void BoxMesh::release() {
    vao_.release();
    vbo_.release();
}

}  // namespace fx
