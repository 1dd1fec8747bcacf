// The ruler on the map: the points clicked so far and the geodesic figures over them (WGS 84).
#pragma once

#include <QString>

#include <vector>

class CMapRuler {
  public:
    // A ruler is a handful of clicks; the cap only bounds memory and the repaint of its line.
    static constexpr int kMaxPoints = 1000;

    struct Point {
        double lat;
        double lon;
    };

    // Adds a point at the end: false, with nothing changed, off the globe or when full.
    bool Add(double lat, double lon);
    void Clear();

    const std::vector<Point>& Points() const { return m_points; }
    // Metres along all legs, and along the last one (0 before the second point).
    double Total() const { return m_total; }
    double LastLeg() const { return m_lastLeg; }

  private:
    std::vector<Point> m_points;
    double m_total = 0;
    double m_lastLeg = 0;
};

// A distance as the ruler shows it: whole metres below a kilometre, else kilometres to the metre.
QString RulerDistanceText(double metres);
// What the ruler shows beside the cursor and in the status bar.
QString RulerFiguresText(const CMapRuler& ruler);
