#pragma once
// The position part of the vertex shaders of a fixed list of games: each
// turns a vertex position into clip space from the uniforms or uniform
// blocks of the program in use at the draw. A missing uniform or block
// gives (0, 0, 0, 1).

#include "imgd/ImgdUtils.h"

#include <string>

// The function of package (compared without regard to case), or null.
ImgdScreenPositionFn imgdGetScreenPositionFn(const std::string& package);

ImgdVec4 imgdNormalizedScreenPositionGroupA(const ImgdContext& context, ImgdVec4 position);
ImgdVec4 imgdNormalizedScreenPositionWarRobots(const ImgdContext& context, ImgdVec4 position);
ImgdVec4 imgdNormalizedScreenPositionBrawlStars(const ImgdContext& context, ImgdVec4 position);
ImgdVec4 imgdNormalizedScreenPositionGroupB(const ImgdContext& context, ImgdVec4 position);
ImgdVec4 imgdNormalizedScreenPositionUndawn(const ImgdContext& context, ImgdVec4 position);

// M: the first 16 floats of "UnityPerDraw" (selector 2); V: 16 floats from
// float 76 of "UnityPerFrame" (selector 1). 0, or -1 when a block is missing.
int imgdReadUnityBlocks(const ImgdContext& context, float m[4][4], float v[4][4]);
