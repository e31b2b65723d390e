#pragma once
// Reading a draw's geometry from the GL state of its context, through the
// renderer's GrApi entries: the index list, vertex attributes, triangle and
// colour searches, averages, and the texture the draw samples. Every read
// stays inside the data the renderer says lies behind an address; a read
// outside counts as not found.

#include "imgd/ImgdUtils.h"

#include <cstdint>
#include <map>
#include <vector>

struct ImgdIndexData {
    const uint8_t* data = nullptr;
    int64_t bytes = 0; // readable from data
    uint32_t indexType = 0;
    std::vector<uint8_t> owned; // a private copy of client-side indices
};

// A triangle of an attribute as the search in texture space sees it: its
// points, their bounds, and whether it can enclose a point at all (it is
// readable, not flat, and inside 0 to 1).
struct ImgdTexTriangle {
    float x[3] = {};
    float y[3] = {};
    float minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool candidate = false;
};

struct ImgdVertexAttrib {
    const ImgdIndexData* indexData = nullptr;
    const uint8_t* data = nullptr;
    int64_t bytes = 0; // readable from data
    int32_t stride = 0;
    int32_t size = 0;
    uint32_t type = 0;
    bool normalized = false;
    bool disabled = true;
    bool arrays = false;
    int32_t cursor = 0;
    int32_t end = 0;
    // The draw's triangles in texture space from its first on, read as far
    // as a search of imgdFindTexturePoint went, for the next searches.
    std::vector<ImgdTexTriangle> texTriangles;
    bool texTrianglesEnd = false; // no triangle follows those
};

// A found triangle: three index positions (vertex numbers for glDrawArrays).
struct ImgdTriangle {
    int32_t p[3] = {};
};

// The reading state of one draw: its indices and the attributes read so far,
// each with the cursor of a search.
class ImgdDrawState {
public:
    ImgdDrawState(ImgdContext& context, const ImgdDraw& draw);
    // The attributes point into the state's own records.
    ImgdDrawState(const ImgdDrawState&) = delete;
    ImgdDrawState& operator=(const ImgdDrawState&) = delete;

    // Attribute index, read from the GL state on first use; a disabled one
    // for an index outside 0 to 31.
    ImgdVertexAttrib& attrib(int32_t index);
    // Puts an attribute's cursor back at the draw's first triangle (the
    // attributes read so far are kept: the GL state does not change during
    // a draw).
    void rewind(ImgdVertexAttrib& attrib) const { attrib.cursor = mDraw.arrays ? mDraw.first : 0; }
    ImgdContext& context() const { return *mContext; }
    const ImgdDraw& draw() const { return mDraw; }
    // The index at position j (j itself for other index types, 0 without
    // data); false when it lies outside the index data.
    bool index(int32_t j, int64_t* out) const;

private:
    ImgdContext* mContext;
    ImgdDraw mDraw;
    ImgdIndexData mIndices;
    std::map<int32_t, ImgdVertexAttrib> mAttribs;
    // The attribute asked for last (a draw's searches ask for one or two).
    int32_t mLastIndex = 0;
    ImgdVertexAttrib* mLast = nullptr;
};

// The next triangle from the attribute's cursor that encloses target:
// texture space without a transform, else the transform's clip space.
bool imgdFindTriangle(ImgdDrawState& draw, ImgdVertexAttrib& attrib, ImgdScreenPositionFn transform,
    uint32_t mode, float tx, float ty, ImgdTriangle* out, int32_t* progress);
// imgdFindTriangle in texture space (no transform, no progress), reading each
// triangle of the attribute once per draw however many points are searched:
// the same triangles are found.
bool imgdFindTexturePoint(
    ImgdDrawState& draw, ImgdVertexAttrib& attrib, uint32_t mode, float tx, float ty, ImgdTriangle* out);
// The next triangle whose first vertex has colour (0xRRGGBBAA).
bool imgdFindColorTriangle(
    ImgdDrawState& draw, ImgdVertexAttrib& attrib, uint32_t mode, ImgdTriangle* out, uint32_t colour);
// The average of the attribute over the triangle's vertices, w = 1.
ImgdVec4 imgdAverageVertex(ImgdDrawState& draw, ImgdVertexAttrib& attrib, const ImgdTriangle& triangle);

int32_t imgdGetCurrentProgram(const ImgdContext& context);
int32_t imgdGetSamplerTextureUnit(const ImgdContext& context);
int32_t imgdGetDrawTexture(const ImgdContext& context, bool useActiveUnit);
