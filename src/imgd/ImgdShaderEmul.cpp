/*
 * Recomputes on the CPU where a game's vertex shader puts a vertex, using the uniforms and uniform
 * blocks the GL context holds at the moment of the call. imgdGetScreenPositionFn picks a routine
 * by package name; the routine reads its matrices or vectors through readUniform, readMatrix or
 * readBlock and applies them to one position. Nothing is cached, so a routine has to run while the
 * draw's program and blocks are still current. When a needed input is missing, a routine returns a
 * default ImgdVec4 instead of an error. Only the Brawl Stars routine divides by w; the others
 * leave that to the caller.
 */
#include "imgd/ImgdShaderEmul.h"

#include "imgd/ImgdVertexDataHelpers.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

using Row = float[4];

// Four floats of the uniform name of the program in use; false when missing.
bool readUniform(const ImgdContext& context, const std::string& name, Row out)
{
    const GrGlFunctions& gl = imgdState().gl;
    if (!gl.getUniformLocation || !gl.getUniformfv)
        return false;
    const auto program = static_cast<uint32_t>(imgdGetCurrentProgram(context));
    const int32_t location = gl.getUniformLocation(program, name.c_str());
    // GL answers -1 for a name that is not an active uniform; out is then left untouched.
    if (location < 0)
        return false;
    gl.getUniformfv(program, location, out);
    return true;
}

// Rows 0 to 3 of a uniform matrix array ("%s[%d]").
bool readMatrix(const ImgdContext& context, const char* base, float m[4][4])
{
    // Each row is looked up under its own element name, such as "vu_h[2]". A failure partway
    // leaves the earlier rows written, so m is usable only after true.
    for (int r = 0; r < 4; ++r)
        if (!readUniform(context, fmt::format("{}[{}]", base, r), m[r]))
            return false;
    return true;
}

// count floats from float first of a uniform block; false when the block is
// missing or shorter.
bool readBlock(
    const ImgdContext& context, const char* name, int32_t selector, int first, float* out, int count)
{
    const GrApi& api = imgdApi();
    if (!api.grGetUniformBlockData || !api.grGetDataSize)
        return false;
    // Both results start at null and 0, so a query that writes nothing fails the check below. For
    // first 76 and count 16 the block must hold at least (76 + 16) * 4 = 368 bytes.
    void* p = nullptr;
    api.grGetUniformBlockData(context.handle, IMGD_GL_UNIFORM_BUFFER_BINDING, name, selector, &p);
    int64_t bytes = 0;
    api.grGetDataSize(context.handle, IMGD_GL_UNIFORM_BLOCK_DATA_SIZE, 0, &bytes);
    if (!p || bytes < int64_t(first + count) * 4)
        return false;
    std::memcpy(out, static_cast<const float*>(p) + first, size_t(count) * 4);
    return true;
}

void axpy(Row acc, const Row v, float s)
{
    for (int i = 0; i < 4; ++i)
        acc[i] += v[i] * s;
}

// C = V x (M x (x, y, z, 1)), both by rows as the shaders compute them.
ImgdVec4 modelViewProjection(const float m[4][4], const float v[4][4], ImgdVec4 in)
{
    // in.w is ignored: the position counts as a point with w = 1, so m[3] is added whole. With
    // identity rows except m[3] = (5, 0, 0, 1), the input (1, 2, 3) gives p = (6, 2, 3, 1).
    Row p = { 0, 0, 0, 0 };
    axpy(p, m[0], in.x);
    axpy(p, m[1], in.y);
    axpy(p, m[2], in.z);
    axpy(p, m[3], 1.0f);
    Row c = { 0, 0, 0, 0 };
    axpy(c, v[0], p[0]);
    axpy(c, v[1], p[1]);
    axpy(c, v[2], p[2]);
    axpy(c, v[3], p[3]);
    return { c[0], c[1], c[2], c[3] };
}

// The vu_h form: T = (x row · x + y row · y) + translation; the result is
// (T.x, -(yScale.x × T.y), 2 T.z - T.w, T.w).
ImgdVec4 vuh(const Row xr, const Row yr, const Row t, const Row yScale, ImgdVec4 in)
{
    // Only in.x and in.y take part, which suits flat geometry; in.z and in.w have no effect.
    Row r = { 0, 0, 0, 0 };
    axpy(r, xr, in.x);
    axpy(r, yr, in.y);
    for (int i = 0; i < 4; ++i)
        r[i] += t[i];
    // Maps depth from the range 0 to w onto GL's -w to w: z = 0.25 with w = 1 becomes -0.5.
    const double z = 2.0 * double(r[2]) - double(r[3]);
    return { r[0], -(yScale[0] * r[1]), static_cast<float>(z), r[3] };
}

struct PackageFn {
    const char* package;
    ImgdScreenPositionFn fn;
};

// Searched from the top without regard to letter case, so the first match wins. Games sharing a
// routine share its uniform names and layout.
const PackageFn kPackages[] = {
    { "com.dts.freefireth", &imgdNormalizedScreenPositionGroupA },
    { "com.dts.freefiremax", &imgdNormalizedScreenPositionGroupA },
    { "com.pixonic.wwr", &imgdNormalizedScreenPositionWarRobots },
    { "com.axlebolt.standoff2", &imgdNormalizedScreenPositionGroupA },
    { "jp.pokemon.pokemonunite", &imgdNormalizedScreenPositionGroupA },
    { "com.activision.callofduty.shooter", &imgdNormalizedScreenPositionGroupA },
    { "com.tencent.tmgp.kr.codm", &imgdNormalizedScreenPositionGroupA },
    { "com.garena.game.codm", &imgdNormalizedScreenPositionGroupA },
    { "com.vng.codmvn", &imgdNormalizedScreenPositionGroupA },
    { "com.HoYoverse.hkrpgoversea", &imgdNormalizedScreenPositionGroupA },
    { "com.tencent.ig", &imgdNormalizedScreenPositionGroupB },
    { "com.pubg.imobile", &imgdNormalizedScreenPositionGroupB },
    { "com.ea.gp.apexlegendsmobilefps", &imgdNormalizedScreenPositionGroupB },
    { "com.garena.game.lmjx", &imgdNormalizedScreenPositionUndawn },
    { "com.tencent.cosg", &imgdNormalizedScreenPositionUndawn },
    { "com.tencent.cosjp", &imgdNormalizedScreenPositionUndawn },
    { "com.tencent.cosna", &imgdNormalizedScreenPositionUndawn },
    { "com.supercell.brawlstars", &imgdNormalizedScreenPositionBrawlStars },
};

} // namespace

// Null means the package has no routine, so test the result before calling it.
ImgdScreenPositionFn imgdGetScreenPositionFn(const std::string& package)
{
    for (const PackageFn& p : kPackages)
        if (strcasecmp(p.package, package.c_str()) == 0)
            return p.fn;
    return nullptr;
}

// Returns 0 when both matrices were read and -1 otherwise, in which case m may already be
// overwritten. V is taken from floats 76 to 91 of its block.
int imgdReadUnityBlocks(const ImgdContext& context, float m[4][4], float v[4][4])
{
    if (!readBlock(context, "UnityPerDraw", 2, 0, &m[0][0], 16)
        || !readBlock(context, "UnityPerFrame", 1, 76, &v[0][0], 16))
        return -1;
    return 0;
}

ImgdVec4 imgdNormalizedScreenPositionGroupA(const ImgdContext& context, ImgdVec4 position)
{
    float m[4][4], v[4][4];
    if (!readMatrix(context, "hlslcc_mtx4x4unity_ObjectToWorld", m)
        || !readMatrix(context, "hlslcc_mtx4x4unity_MatrixVP", v)) {
        // The fallback replaces both matrices, so a half-read pair of plain uniforms never mixes
        // with block data.
        if (imgdReadUnityBlocks(context, m, v) != 0) {
            XLOGE(XLOG_MOD_IMGD, "::::::::::uniform location not found");
            return {};
        }
    }
    return modelViewProjection(m, v, position);
}

ImgdVec4 imgdNormalizedScreenPositionWarRobots(const ImgdContext& context, ImgdVec4 position)
{
    float m[4][4], v[4][4];
    if (!readMatrix(context, "hlslcc_mtx4x4unity_MatrixVP", v)) {
        XLOGE(XLOG_MOD_IMGD, "imgdGetUniformLocation returning -1");
        return {};
    }
    // The selector here is 1, while imgdReadUnityBlocks passes 2 for the same block name, so the
    // two reads are not interchangeable.
    if (!readBlock(context, "UnityPerDraw", 1, 0, &m[0][0], 16))
        return {};
    return modelViewProjection(m, v, position);
}

ImgdVec4 imgdNormalizedScreenPositionBrawlStars(const ImgdContext& context, ImgdVec4 position)
{
    float r[4][4];
    if (!readBlock(context, "ObjectUniformsBlock", 0, 0, &r[0][0], 16))
        return {};
    for (const Row& row : r)
        XLOGD(XLOG_MOD_IMGD, "{:f}, {:f}, {:f}, {:f}", row[0], row[1], row[2], row[3]);
    float out[4];
    // Unlike the other routines this one uses position.w, so the caller must pass 1 for the
    // translation in r[3] to apply fully.
    for (int n = 0; n < 4; ++n)
        out[n]
            = ((position.x * r[0][n] + position.y * r[1][n]) + position.z * r[2][n]) + position.w * r[3][n];
    // The perspective divide is skipped when w is within 1e-5 of 1. Otherwise (2, 4, 0, 2) becomes
    // (1, 2, 0, 1).
    if (std::fabs(1.0f - out[3]) > 1e-5f) {
        for (int i = 0; i < 3; ++i)
            out[i] /= out[3];
        out[3] = 1.0f;
    }
    return { out[0], out[1], out[2], out[3] };
}

ImgdVec4 imgdNormalizedScreenPositionGroupB(const ImgdContext& context, ImgdVec4 position)
{
    // Element 2 is not fetched because vuh has no z term.
    Row u0, u1, u3, u4;
    if (!readUniform(context, "vu_h[0]", u0) || !readUniform(context, "vu_h[1]", u1)
        || !readUniform(context, "vu_h[3]", u3) || !readUniform(context, "vu_h[4]", u4))
        return {};
    return vuh(u0, u1, u3, u4, position);
}

ImgdVec4 imgdNormalizedScreenPositionUndawn(const ImgdContext& context, ImgdVec4 position)
{
    // Same formula as group B with the elements placed differently: the y scale comes first and
    // the axes follow at 1 and 2. u[3] stays unset and must not be read.
    Row u[5];
    for (int i : { 0, 1, 2, 4 }) {
        const std::string name = fmt::format("vu_h[{}]", i);
        if (!readUniform(context, name, u[i])) {
            XLOGE(XLOG_MOD_IMGD, "getting -1 uniformLocation for prog = {} and uniform = {}",
                imgdGetCurrentProgram(context), name);
            return {};
        }
    }
    return vuh(u[1], u[2], u[4], u[0], position);
}
