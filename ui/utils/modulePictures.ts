// The front of each module type as the module pictures draw it: size, texts and the terminals of
// the upper section with the registers wired to each (listed when a terminal is clicked) and the
// register that lights it.
import { NodeType } from './modules'

export interface PictureTerminal {
  label: string
  // What a click looks up; the printed label unless two terminals share it.
  tag: string
  registers: number[]
  // The register whose value "1" lights the terminal.
  lit?: number
}

export interface PictureSpec {
  nodeType: NodeType
  width: number
  narrow: boolean
  typeText: string
  modelText: string
  // Rows of the upper terminal section, top row first.
  rows: PictureTerminal[][]
  // Whether the lower GND terminal takes clicks.
  lowerGroundClickable: boolean
}

export const PICTURE_HEIGHT = 375.7
const WIDE = 363.72
const NARROW = 182.15

const terminal = (label: string, registers: number[] = [], lit?: number, tag = label): PictureTerminal =>
  ({ label, tag, registers, lit })
const numbered = (prefix: string, from: number, count: number, first: number, lit: boolean) =>
  Array.from({ length: count }, (_, i) => terminal(`${prefix}${from + i}`, [first + i], lit ? first + i : undefined))

// The four terminals of every picture's lower section, left to right.
export const LOWER_TERMINALS: ReadonlyArray<PictureTerminal> = [
  terminal('24V', [3]), terminal('GND'), terminal('BUS+'), terminal('BUS-'),
]

export const hubPicture: PictureSpec = {
  nodeType: NodeType.HHub, width: WIDE, narrow: false, typeText: 'HUB', modelText: 'KX-100', rows: [], lowerGroundClickable: true,
}

export const relayPicture: PictureSpec = {
  nodeType: NodeType.RelayHp, width: WIDE, narrow: false, typeText: 'RELAY', modelText: 'KX-210', lowerGroundClickable: true,
  rows: [[
    terminal('I1', [22, 24]), terminal('O1', [100], 100), terminal('I2', [32, 34]), terminal('O2', [101], 101),
    terminal('N'), terminal('L', [12, 13]),
    terminal('I3', [42, 44]), terminal('O3', [102], 102), terminal('I4', [52, 54]), terminal('O4', [103], 103),
  ]],
}

export const ioPicture: PictureSpec = {
  nodeType: NodeType.RelayLp, width: WIDE, narrow: false, typeText: 'I/O', modelText: 'KX-220', lowerGroundClickable: false,
  rows: [
    [
      terminal('N1'), terminal('L1', [12, 13, 22, 24]), ...numbered('O', 1, 4, 100, true),
      terminal('N2'), terminal('L2', [32, 33, 42, 44]), ...numbered('O', 5, 4, 104, true),
    ],
    [
      terminal('24V', [], undefined, '24V1'), ...numbered('I', 1, 4, 60, true),
      terminal('24V', [], undefined, '24V2'), ...numbered('I', 5, 4, 64, true),
    ],
  ],
}

export const oneWirePicture: PictureSpec = {
  nodeType: NodeType.OneWire, width: NARROW, narrow: true, typeText: '1-WIRE', modelText: 'KX-230', lowerGroundClickable: true,
  rows: [[terminal('5V', [4]), terminal('GND'), terminal('W1', [5]), terminal('W2', [6])]],
}

export const analogInputPicture: PictureSpec = {
  nodeType: NodeType.AnalogInput, width: NARROW, narrow: true, typeText: 'A-IN', modelText: 'KX-240', lowerGroundClickable: true,
  rows: [numbered('V', 1, 4, 10, false), numbered('C', 1, 4, 20, false)],
}

const byType: Readonly<Record<number, PictureSpec>> = {
  [NodeType.HHub]: hubPicture,
  [NodeType.RelayHp]: relayPicture,
  [NodeType.RelayLp]: ioPicture,
  [NodeType.OneWire]: oneWirePicture,
  [NodeType.AnalogInput]: analogInputPicture,
}

// The picture of a node type, or null for a type that has none.
export function pictureFor(nodeType: number): PictureSpec | null {
  return byType[nodeType] ?? null
}
