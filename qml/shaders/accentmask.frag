#version 440
// The accent gradient seen through the letters: the gradient's colour at
// smoothstep(0, 1, a), a being the text mask's coverage, so the letters
// keep their anti-aliased edges.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};
layout(binding = 1) uniform sampler2D source;
layout(binding = 2) uniform sampler2D maskSource;

void main()
{
    float coverage = smoothstep(0.0, 1.0, texture(maskSource, qt_TexCoord0).a);
    fragColor = texture(source, qt_TexCoord0) * coverage * qt_Opacity;
}
