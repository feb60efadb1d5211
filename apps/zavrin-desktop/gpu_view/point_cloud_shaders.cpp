/*
 * Holds the GLSL 3.30 core sources, as string constants, for drawing points and lines and for an
 * eye-dome pass over the whole target. Stages are joined by name: an output such as vShade must
 * keep its name and type in both the point vertex and point fragment text, or the program fails to
 * link. Both point stages also read colorMode, so a new mode needs its branches to agree in both.
 * The eye-dome stage reads colour and depth from textures, discards background pixels so the
 * target keeps what it had there, and writes the sampled depth out so that later draws can be
 * tested against the points.
 */
#include "gpu_view/point_cloud_shaders.hpp"

namespace zavrin::desktop::shaders {

const char* const kPointVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 rgbi;
layout(location = 2) in float age;
layout(location = 3) in float rangeDm;
layout(location = 4) in vec2 lidarAttributes;

uniform mat4 viewProj;
uniform mat4 model;
uniform vec3 eyePos;
uniform float pointSizeScale;
uniform float orthoPixelsPerMetre;
uniform bool fixedPixelMode;
uniform float fixedPointPx;
uniform int colorMode;
uniform vec2 elevationRange;
uniform vec2 rangeRange;
uniform vec2 ageRange;
uniform vec2 intensityRange;
uniform float nowSeconds;
uniform float decaySeconds;
uniform bool clipEnabled;
uniform vec3 clipMin;
uniform vec3 clipMax;

out vec3 vColour;
out float vShade;
out float vFade;
out float vSize;
flat out int vClass;
flat out int vReturns;

const vec4 hidden = vec4(2.0, 2.0, 2.0, 1.0);  // outside the clip volume: dropped

float ramp_position(float value, vec2 range, float least) {
    return clamp((value - range.x) / max(range.y - range.x, least), 0.0, 1.0);
}

void main() {
    vec4 world = model * vec4(position, 1.0);
    gl_Position = viewProj * world;
    vColour = rgbi.rgb;
    vClass = int(lidarAttributes.x + 0.5);
    vReturns = int(lidarAttributes.y + 0.5);
    if (clipEnabled && (any(lessThan(world.xyz, clipMin)) || any(greaterThan(world.xyz, clipMax)))) {
        gl_Position = hidden;
    }
    vFade = 1.0;
    if (decaySeconds > 0.0) {
        float elapsed = nowSeconds - age;
        if (elapsed > decaySeconds) gl_Position = hidden;
        vFade = clamp((decaySeconds - elapsed) / max(0.25 * decaySeconds, 0.001), 0.0, 1.0);
    }
    float size = fixedPointPx;
    if (!fixedPixelMode && orthoPixelsPerMetre <= 0.0) {
        float dist = max(length(eyePos - world.xyz), 0.05);
        size = clamp(pointSizeScale / dist, 1.0, fixedPointPx);
    }
    gl_PointSize = size;
    vSize = size;
    if (colorMode == 1) {
        vShade = ramp_position(world.z, elevationRange, 0.01);
    } else if (colorMode == 2) {
        vShade = ramp_position(rangeDm * 0.1, rangeRange, 0.01);
    } else if (colorMode == 3) {
        vShade = ramp_position(age, ageRange, 0.01);
    } else {
        vShade = sqrt(ramp_position(rgbi.a, intensityRange, 0.004));
    }
}
)";

// In scaled mode, points up to 2.5 px stay square; others are cut to a disc with a soft rim, where
// a squared radius of 0.85 gives half opacity. Rim and fade go into alpha, so they show only with
// blending on. In ramp, 0.5 lands midway between stops 2 and 3, and 1.0 returns early because
// stops[i + 1] would run past the array. Classes from 64 up step the hue by the golden ratio,
// keeping neighbouring numbers apart. vReturns packs the return number in the low four bits and
// the total in the next four: 50 is return 2 of 3, an intermediate one.
const char* const kPointFragment = R"(#version 330 core
in vec3 vColour;
in float vShade;
in float vFade;
in float vSize;
flat in int vClass;
flat in int vReturns;

uniform bool fixedPixelMode;
uniform int colorMode;
uniform vec3 flatColor;
uniform float alpha;

out vec4 fragColour;

const vec3 stops[6] = vec3[6](vec3(0.1020, 0.1686, 0.2902), vec3(0.1765, 0.4314, 0.6588),
                              vec3(0.2471, 0.6902, 0.6275), vec3(0.7843, 0.8235, 0.2902),
                              vec3(0.9412, 0.6275, 0.1686), vec3(0.9373, 0.3725, 0.3725));

vec3 ramp(float t) {
    float s = clamp(t, 0.0, 1.0) * 5.0;
    int i = int(floor(s));
    if (i >= 5) return stops[5];
    return mix(stops[i], stops[i + 1], s - float(i));
}

vec3 class_colour(int c) {
    if (c >= 64) {
        float h = fract(float(c - 64) * 0.61803398875);
        vec3 k = clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
        return mix(vec3(1.0), k, 0.7) * 0.92;
    }
    if (c == 0) return vec3(0.55, 0.55, 0.58);
    if (c == 1) return vec3(0.72, 0.72, 0.74);
    if (c == 2) return vec3(0.70, 0.51, 0.31);
    if (c == 3) return vec3(0.55, 0.76, 0.42);
    if (c == 4) return vec3(0.36, 0.66, 0.32);
    if (c == 5) return vec3(0.18, 0.49, 0.24);
    if (c == 6) return vec3(0.86, 0.33, 0.31);
    if (c == 7) return vec3(0.95, 0.30, 0.75);
    if (c == 9) return vec3(0.21, 0.51, 0.89);
    if (c == 10) return vec3(0.62, 0.36, 0.85);
    if (c == 11) return vec3(0.35, 0.35, 0.38);
    if (c == 13) return vec3(0.95, 0.78, 0.25);
    if (c == 14) return vec3(0.95, 0.62, 0.20);
    if (c == 15) return vec3(0.80, 0.80, 0.35);
    if (c == 17) return vec3(0.45, 0.62, 0.78);
    if (c == 18) return vec3(0.95, 0.20, 0.20);
    return vec3(0.50, 0.50, 0.52);
}

vec3 return_colour(int returns) {
    int number = returns & 15;
    int total = (returns >> 4) & 15;
    if (total <= 1) return vec3(0.85, 0.85, 0.88);
    if (number <= 1) return vec3(0.36, 0.78, 0.42);
    if (number >= total) return vec3(0.90, 0.38, 0.34);
    return vec3(0.93, 0.78, 0.32);
}

void main() {
    float edge = 1.0;
    if (fixedPixelMode || vSize > 2.5) {
        vec2 c = gl_PointCoord * 2.0 - 1.0;
        float r2 = dot(c, c);
        if (r2 > 1.0) discard;
        edge = 1.0 - smoothstep(0.7, 1.0, r2);
    }
    vec3 colour;
    if (colorMode == 5) {
        colour = vColour;
    } else if (colorMode == 4) {
        colour = flatColor;
    } else if (colorMode == 6) {
        colour = class_colour(vClass);
    } else if (colorMode == 7) {
        colour = return_colour(vReturns);
    } else {
        colour = ramp(vShade);
    }
    fragColour = vec4(colour, edge * alpha * vFade);
}
)";

// Takes position at location 0 and colour at location 1, so the line vertex layout must keep that
// order. The colour is interpolated, so a segment whose ends differ shows a gradient.
const char* const kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 color;
uniform mat4 mvp;
out vec3 vColour;
void main() {
    gl_Position = mvp * vec4(position, 1.0);
    vColour = color;
}
)";

// Opacity is one uniform for the whole draw call, so lines that need different opacities must go
// in separate draws.
const char* const kLineFragment = R"(#version 330 core
in vec3 vColour;
uniform float alpha;
out vec4 fragColour;
void main() {
    fragColour = vec4(vColour, alpha);
}
)";

// Builds one oversized triangle from gl_VertexID alone, so the draw must be three vertices
// starting at 0. Its long edge runs from (3, -1) to (-1, 3) through the corner (1, 1), which
// covers the whole viewport without the diagonal seam of two triangles. No attributes are read,
// yet a core profile still needs a vertex array bound.
const char* const kFullScreenVertex = R"(#version 330 core
void main() {
    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
}
)";

// Pixels behind a nearer neighbour get darker, measured in log2 of the eye distance so one
// strength looks alike from a room to a survey; background neither darkens nor is darkened.
const char* const kEyeDomeFragment = R"(#version 330 core
uniform sampler2D colorTex;
uniform sampler2D depthTex;
uniform vec2 texelSize;
uniform float strength;
uniform float nearM;
uniform float farM;
uniform bool orthographic;
out vec4 fragColour;

float linear_distance(float z) {
    // The orthographic box spans -farM..farM in depth.
    if (orthographic) return max(nearM, (2.0 * z - 1.0) * farM);
    return 2.0 * nearM * farM / (farM + nearM - (2.0 * z - 1.0) * (farM - nearM));
}

void main() {
    vec2 uv = gl_FragCoord.xy * texelSize;
    float d = texture(depthTex, uv).r;
    if (d >= 0.999999) discard;
    float l0 = log2(linear_distance(d));
    vec2 offsets[8] = vec2[8](vec2(1.0, 0.0), vec2(-1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, -1.0),
                              vec2(0.7071, 0.7071), vec2(-0.7071, 0.7071), vec2(0.7071, -0.7071),
                              vec2(-0.7071, -0.7071));
    float response = 0.0;
    for (int i = 0; i < 8; ++i) {
        float n = texture(depthTex, uv + offsets[i] * texelSize * 1.4).r;
        if (n >= 0.999999) continue;
        response += max(0.0, l0 - log2(linear_distance(n)));
    }
    response /= 8.0;
    float shade = exp(-response * strength * 300.0);
    fragColour = vec4(texture(colorTex, uv).rgb * shade, 1.0);
    gl_FragDepth = d;
}
)";

}  // namespace zavrin::desktop::shaders
