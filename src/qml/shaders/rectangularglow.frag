// A soft glow around a rounded rectangle: full colour inside the rectangle,
// fading to nothing glowRadius pixels outside its edge.
uniform lowp float qt_Opacity;
uniform lowp vec4 color;
uniform highp vec2 itemSize;
uniform highp vec2 areaSize;
uniform highp float glowRadius;
uniform highp float cornerRadius;
uniform highp float spread;
varying highp vec2 qt_TexCoord0;

void main()
{
    highp vec2 p = (qt_TexCoord0 - 0.5) * areaSize;
    highp vec2 q = abs(p) - itemSize * 0.5 + vec2(cornerRadius);
    highp float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - cornerRadius;
    highp float edge = max(glowRadius, 0.001);
    highp float a = 1.0 - smoothstep(spread * edge, edge, d);
    gl_FragColor = color * (a * qt_Opacity);
}
