// Chord diagrams: the drawing of a voicing, its layout and labels, and the id of a chord tile.
export { ChordDiagram, diagramLabel, type ChordDiagramProps } from "./ChordDiagram";
export {
  chordTileId,
  diagramLayout,
  diagramTexts,
  diagramWidth,
  tileColumnWidth,
  type ChordTileId,
  type DiagramLayout,
  type DiagramSize,
  type DotsMode,
} from "./diagramLayout";
