{ zdrel32 for Delphi and Free Pascal: the functions of ZDREL32.dll
  (libzdrel32.so.1 elsewhere) as they are exported, and a thin layer over
  them that grows the buffers, takes and gives AnsiStrings and Booleans.

  Add the unit to the project's uses clause and ship ZDREL32.dll of the
  program's bitness beside it. The functions are bound by name; to bind by
  ordinal instead, as some older programs do, write "index N" for
  "name '...'" (1 WEP, 2 UP_RegisterProduct, 3 UP_SetSpecificString,
  4 UP_GetSpecificString, 7 UP_UnRegisterProduct, 9 UP_GetNewestString,
  10 UP_GetNewestDate, 11 UP_GetNewestDouble, 12 UP_GetSpecificDate,
  13 UP_GetSpecificDouble, 14 UP_SetSpecificDate, 15 UP_SetSpecificDouble,
  16 UP_TimestampIsNewer).

  The 32-bit module takes stdcall; 64-bit Windows has one convention, and
  elsewhere the library is a plain C library (cdecl). Strings are 8-bit
  strings in the system's ANSI code page. Results are 1 for success (for a
  query: a value was found) and 0 otherwise; a call that returns 0 has
  written none of its outputs. Text buffers come with their length in
  bytes, the terminating zero included; a nil product buffer or timestamp
  skips that output.

  The layer refuses what the library cannot be handed, with False and
  without calling it: a string holding a zero byte (PAnsiChar would end it
  there and name another product or key) and a number outside Cardinal (it
  would wrap). The declarations check nothing. }
unit zdrel32;

{$IFDEF FPC}{$MODE DELPHI}{$H+}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  ZDrel32Library = 'ZDREL32.dll';
{$ELSE}
  ZDrel32Library = 'zdrel32';
{$ENDIF}

{ BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py }
function WEP(ExitCode: LongInt): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'WEP';
function UP_RegisterProduct(Product: PAnsiChar): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_RegisterProduct';
function UP_SetSpecificString(Product: PAnsiChar; Key: PAnsiChar; Value: PAnsiChar): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_SetSpecificString';
function UP_GetSpecificString(Product: PAnsiChar; Key: PAnsiChar; Text: PAnsiChar; Length: LongInt; Timestamp: PCardinal): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetSpecificString';
function UP_UnRegisterProduct(Product: PAnsiChar): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_UnRegisterProduct';
function UP_GetNewestString(Key: PAnsiChar; Text: PAnsiChar; Length: LongInt; Product: PAnsiChar; ProductLength: LongInt): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetNewestString';
function UP_GetNewestDate(Key: PAnsiChar; out First: LongInt; out Second: LongInt; out Third: LongInt; Product: PAnsiChar; ProductLength: LongInt): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetNewestDate';
function UP_GetNewestDouble(Key: PAnsiChar; out Number: Double; Product: PAnsiChar; ProductLength: LongInt): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetNewestDouble';
function UP_GetSpecificDate(Product: PAnsiChar; Key: PAnsiChar; out First: LongInt; out Second: LongInt; out Third: LongInt; Timestamp: PCardinal): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetSpecificDate';
function UP_GetSpecificDouble(Product: PAnsiChar; Key: PAnsiChar; out Number: Double; Timestamp: PCardinal): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_GetSpecificDouble';
function UP_SetSpecificDate(Product: PAnsiChar; Key: PAnsiChar; First: Cardinal; Second: Cardinal; Third: Cardinal): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_SetSpecificDate';
function UP_SetSpecificDouble(Product: PAnsiChar; Key: PAnsiChar; Number: Double): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_SetSpecificDouble';
function UP_TimestampIsNewer(A: Cardinal; B: Cardinal): LongInt;
  {$IFDEF WIN32}stdcall{$ELSE}cdecl{$ENDIF}; external ZDrel32Library name 'UP_TimestampIsNewer';
{ END GENERATED }

type
  { A date as the library stores it: three unsigned numbers in the order the
    product gave them (day/month/year or another order). }
  TZDrelDate = record
    First, Second, Third: Cardinal;
  end;

function RegisterProduct(const Product: AnsiString): Boolean;
function UnRegisterProduct(const Product: AnsiString): Boolean;
function SetSpecificString(const Product, Key, Value: AnsiString): Boolean;
function SetSpecificDouble(const Product, Key: AnsiString; Number: Double): Boolean;
{ The components from 0 to High(Cardinal); Int64, so that one outside is
  refused rather than wrapped on the way in. }
function SetSpecificDate(const Product, Key: AnsiString; First, Second, Third: Int64): Boolean;
{ False when the product is not enrolled or the entry is missing or empty. }
function GetSpecificString(const Product, Key: AnsiString; out Value: AnsiString;
  out Timestamp: Cardinal): Boolean;
{ A text that is not a number reads as 0.0 and True. }
function GetSpecificDouble(const Product, Key: AnsiString; out Number: Double;
  out Timestamp: Cardinal): Boolean;
function GetSpecificDate(const Product, Key: AnsiString; out Date: TZDrelDate;
  out Timestamp: Cardinal): Boolean;
{ The newest value under Key among enrolled products, and who stored it. }
function GetNewestString(const Key: AnsiString; out Value, Product: AnsiString): Boolean;
function GetNewestDouble(const Key: AnsiString; out Number: Double; out Product: AnsiString): Boolean;
function GetNewestDate(const Key: AnsiString; out Date: TZDrelDate; out Product: AnsiString): Boolean;
{ False too for a timestamp outside Cardinal. }
function TimestampIsNewer(A, B: Int64): Boolean;

implementation

uses
  SysUtils;

const
  { A value the library stores is at most 240 bytes (its entry of 255 also
    holds "~~", a lead character and the time of writing; one written by hand
    may have 255), so the first buffer nearly always fits; a product name may
    be of any length. A text that fills even the largest buffer the call
    takes raises ERangeError: it is never returned cut. }
  FirstBufferSize = 256;
  LargestBufferSize = High(LongInt);

procedure PrepareBuffer(var Buffer: AnsiString; Size: Integer);
begin
  Buffer := '';
  SetLength(Buffer, Size);
  FillChar(PAnsiChar(Buffer)^, Size, 0);
end;

{ The library copies at most length - 1 bytes: a full buffer may hold a cut text. }
function IsFull(const Buffer: AnsiString): Boolean;
begin
  Result := Buffer[Length(Buffer) - 1] <> #0;
end;

function Grown(Size: LongInt): LongInt;
begin
  if Size = LargestBufferSize then
    raise ERangeError.Create('the text is longer than the largest buffer the library can fill');
  if Size > LargestBufferSize div 2 then
    Result := LargestBufferSize
  else
    Result := Size * 2;
end;

function HoldsZeroByte(const Text: AnsiString): Boolean;
begin
  Result := Pos(#0, Text) > 0;
end;

function IsCardinal(Number: Int64): Boolean;
begin
  Result := (Number >= 0) and (Number <= High(Cardinal));
end;

{ The header declares the date components int32_t, but they are stored and
  read as unsigned decimals: the same 32 bits, read as unsigned. }
procedure SetDate(out Date: TZDrelDate; First, Second, Third: LongInt);
begin
  Date.First := Cardinal(First);
  Date.Second := Cardinal(Second);
  Date.Third := Cardinal(Third);
end;

function TextOf(const Buffer: AnsiString): AnsiString;
var
  Count: Integer;
begin
  Count := 0;
  while (Count < Length(Buffer)) and (Buffer[Count + 1] <> #0) do
    Inc(Count);
  Result := Copy(Buffer, 1, Count);
end;

function RegisterProduct(const Product: AnsiString): Boolean;
begin
  Result := not HoldsZeroByte(Product) and (UP_RegisterProduct(PAnsiChar(Product)) = 1);
end;

function UnRegisterProduct(const Product: AnsiString): Boolean;
begin
  Result := not HoldsZeroByte(Product) and (UP_UnRegisterProduct(PAnsiChar(Product)) = 1);
end;

function SetSpecificString(const Product, Key, Value: AnsiString): Boolean;
begin
  Result := not (HoldsZeroByte(Product) or HoldsZeroByte(Key) or HoldsZeroByte(Value)) and
    (UP_SetSpecificString(PAnsiChar(Product), PAnsiChar(Key), PAnsiChar(Value)) = 1);
end;

function SetSpecificDouble(const Product, Key: AnsiString; Number: Double): Boolean;
begin
  Result := not (HoldsZeroByte(Product) or HoldsZeroByte(Key)) and
    (UP_SetSpecificDouble(PAnsiChar(Product), PAnsiChar(Key), Number) = 1);
end;

function SetSpecificDate(const Product, Key: AnsiString; First, Second, Third: Int64): Boolean;
begin
  Result := not (HoldsZeroByte(Product) or HoldsZeroByte(Key)) and IsCardinal(First) and
    IsCardinal(Second) and IsCardinal(Third) and
    (UP_SetSpecificDate(PAnsiChar(Product), PAnsiChar(Key), Cardinal(First), Cardinal(Second),
    Cardinal(Third)) = 1);
end;

function GetSpecificString(const Product, Key: AnsiString; out Value: AnsiString;
  out Timestamp: Cardinal): Boolean;
var
  Buffer: AnsiString;
  Size: LongInt;
  Full: Boolean;
begin
  Value := '';
  Timestamp := 0;
  Result := False;
  if HoldsZeroByte(Product) or HoldsZeroByte(Key) then
    Exit;
  Size := FirstBufferSize;
  repeat
    PrepareBuffer(Buffer, Size);
    Result := UP_GetSpecificString(PAnsiChar(Product), PAnsiChar(Key), PAnsiChar(Buffer), Size,
      @Timestamp) = 1;
    Full := Result and IsFull(Buffer);
    if Full then
      Size := Grown(Size);
  until not Full;
  if Result then
    Value := TextOf(Buffer);
end;

function GetSpecificDouble(const Product, Key: AnsiString; out Number: Double;
  out Timestamp: Cardinal): Boolean;
begin
  Number := 0;
  Timestamp := 0;
  Result := not (HoldsZeroByte(Product) or HoldsZeroByte(Key)) and
    (UP_GetSpecificDouble(PAnsiChar(Product), PAnsiChar(Key), Number, @Timestamp) = 1);
end;

function GetSpecificDate(const Product, Key: AnsiString; out Date: TZDrelDate;
  out Timestamp: Cardinal): Boolean;
var
  First, Second, Third: LongInt;
begin
  FillChar(Date, SizeOf(Date), 0);
  Timestamp := 0;
  Result := not (HoldsZeroByte(Product) or HoldsZeroByte(Key)) and
    (UP_GetSpecificDate(PAnsiChar(Product), PAnsiChar(Key), First, Second, Third, @Timestamp) = 1);
  if Result then
    SetDate(Date, First, Second, Third)
  else
    Timestamp := 0;
end;

function GetNewestString(const Key: AnsiString; out Value, Product: AnsiString): Boolean;
var
  Buffer, ProductBuffer: AnsiString;
  Size, ProductSize: LongInt;
  Full: Boolean;
begin
  Value := '';
  Product := '';
  Result := False;
  if HoldsZeroByte(Key) then
    Exit;
  Size := FirstBufferSize;
  ProductSize := FirstBufferSize;
  repeat
    PrepareBuffer(Buffer, Size);
    PrepareBuffer(ProductBuffer, ProductSize);
    Result := UP_GetNewestString(PAnsiChar(Key), PAnsiChar(Buffer), Size, PAnsiChar(ProductBuffer),
      ProductSize) = 1;
    Full := Result and (IsFull(Buffer) or IsFull(ProductBuffer));
    if Result and IsFull(Buffer) then
      Size := Grown(Size);
    if Result and IsFull(ProductBuffer) then
      ProductSize := Grown(ProductSize);
  until not Full;
  if Result then
  begin
    Value := TextOf(Buffer);
    Product := TextOf(ProductBuffer);
  end;
end;

function GetNewestDouble(const Key: AnsiString; out Number: Double; out Product: AnsiString): Boolean;
var
  ProductBuffer: AnsiString;
  Size: LongInt;
  Full: Boolean;
begin
  Number := 0;
  Product := '';
  Result := False;
  if HoldsZeroByte(Key) then
    Exit;
  Size := FirstBufferSize;
  repeat
    PrepareBuffer(ProductBuffer, Size);
    Result := UP_GetNewestDouble(PAnsiChar(Key), Number, PAnsiChar(ProductBuffer), Size) = 1;
    Full := Result and IsFull(ProductBuffer);
    if Full then
      Size := Grown(Size);
  until not Full;
  if Result then
    Product := TextOf(ProductBuffer);
end;

function GetNewestDate(const Key: AnsiString; out Date: TZDrelDate; out Product: AnsiString): Boolean;
var
  ProductBuffer: AnsiString;
  Size: LongInt;
  Full: Boolean;
  First, Second, Third: LongInt;
begin
  FillChar(Date, SizeOf(Date), 0);
  Product := '';
  Result := False;
  if HoldsZeroByte(Key) then
    Exit;
  Size := FirstBufferSize;
  repeat
    PrepareBuffer(ProductBuffer, Size);
    Result := UP_GetNewestDate(PAnsiChar(Key), First, Second, Third, PAnsiChar(ProductBuffer), Size) = 1;
    Full := Result and IsFull(ProductBuffer);
    if Full then
      Size := Grown(Size);
  until not Full;
  if Result then
  begin
    SetDate(Date, First, Second, Third);
    Product := TextOf(ProductBuffer);
  end;
end;

function TimestampIsNewer(A, B: Int64): Boolean;
begin
  Result := IsCardinal(A) and IsCardinal(B) and (UP_TimestampIsNewer(Cardinal(A), Cardinal(B)) = 1);
end;

end.
